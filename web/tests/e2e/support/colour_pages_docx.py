"""Writes a DOCX of one solid picture per page, each page its own colour, to the
path given; the colours (RGB hex, one per page) follow it on the command line.

    python3 colour_pages_docx.py OUT.docx RRGGBB [RRGGBB ...]
"""
import io
import sys

from docx import Document
from docx.enum.text import WD_BREAK
from docx.shared import Inches
from PIL import Image

out, colours = sys.argv[1], sys.argv[2:]
doc = Document()
for n, colour in enumerate(colours, start=1):
    rgb = tuple(int(colour[i : i + 2], 16) for i in (0, 2, 4))
    picture = io.BytesIO()
    Image.new("RGB", (500, 600), rgb).save(picture, "PNG")
    picture.seek(0)
    doc.add_paragraph(f"Page {n}")
    doc.add_picture(picture, width=Inches(5))
    if n < len(colours):
        doc.add_paragraph().add_run().add_break(WD_BREAK.PAGE)
doc.save(out)
