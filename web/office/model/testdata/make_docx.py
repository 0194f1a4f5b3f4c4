"""Writes the DOCX fixtures of the page tests into the directory given, with
expected.json: for each fixture the texts python-docx holds, in order
(paragraphs, and the cells of each table row by row).

    python3 make_docx.py OUT_DIR [--pages N]   (N: pages of bench.docx, default 0 = none)
"""
import io
import json
import struct
import sys
import zlib
from pathlib import Path

from docx import Document
from docx.enum.text import WD_BREAK
from docx.oxml.ns import qn
from docx.oxml import OxmlElement
from docx.shared import Inches
from PIL import Image

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
bench_pages = int(sys.argv[sys.argv.index("--pages") + 1]) if "--pages" in sys.argv else 0
expected = {}

LOREM = (
    "Handwriting on a page keeps thought close to the source. Each line here is plain "
    "text that wraps across the page box, so pages fill the way a long report would."
)


def texts(doc):
    """python-docx's view of the body in order: paragraph texts and table cells."""
    body = doc.element.body
    out = []
    for child in body.iterchildren():
        if child.tag == qn("w:p"):
            text = "".join(t.text or "" for t in child.iter(qn("w:t")))
            if text.strip():
                out.append(text)
        elif child.tag == qn("w:tbl"):
            for row in child.iter(qn("w:tr")):
                for cell in row.iter(qn("w:tc")):
                    text = "".join(t.text or "" for t in cell.iter(qn("w:t")))
                    if text.strip():
                        out.append(text)
    return out


def save(doc, name):
    doc.save(out / name)
    expected[name] = texts(doc)


def png(width, height, colour=(40, 90, 160)):
    buffer = io.BytesIO()
    Image.new("RGB", (width, height), colour).save(buffer, "PNG")
    buffer.seek(0)
    return buffer


def add_hyperlink(paragraph, url, text):
    part = paragraph.part
    rel = part.relate_to(url, "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink", is_external=True)
    link = OxmlElement("w:hyperlink")
    link.set(qn("r:id"), rel)
    run = OxmlElement("w:r")
    t = OxmlElement("w:t")
    t.text = text
    run.append(t)
    link.append(run)
    paragraph._p.append(link)


def add_field_link(paragraph, target, text):
    """A HYPERLINK field: begin, instruction, separate, shown text, end."""
    def run_with(child):
        r = OxmlElement("w:r")
        r.append(child)
        paragraph._p.append(r)
    begin = OxmlElement("w:fldChar")
    begin.set(qn("w:fldCharType"), "begin")
    run_with(begin)
    instr = OxmlElement("w:instrText")
    instr.set(qn("xml:space"), "preserve")
    instr.text = f' HYPERLINK "{target}" '
    run_with(instr)
    sep = OxmlElement("w:fldChar")
    sep.set(qn("w:fldCharType"), "separate")
    run_with(sep)
    t = OxmlElement("w:t")
    t.text = text
    run_with(t)
    end = OxmlElement("w:fldChar")
    end.set(qn("w:fldCharType"), "end")
    run_with(end)


def add_external_image(doc, url):
    """A picture whose blip links to an outside address instead of embedding it."""
    p = doc.add_paragraph()
    run = p.add_run()
    rel = doc.part.relate_to(url, "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image", is_external=True)
    xml = (
        '<w:drawing xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
        'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
        'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
        'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
        '<wp:inline><wp:extent cx="914400" cy="914400"/><wp:docPr id="9" name="outside"/>'
        '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">'
        '<pic:pic><pic:nvPicPr><pic:cNvPr id="9" name="outside"/><pic:cNvPicPr/></pic:nvPicPr>'
        f'<pic:blipFill><a:blip r:link="{rel}"/></pic:blipFill>'
        '<pic:spPr/></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>'
    )
    from docx.oxml import parse_xml
    run._r.append(parse_xml(xml))


# A page break before anything: page 1 is empty.
doc = Document()

doc.add_paragraph().add_run().add_break(WD_BREAK.PAGE)
doc.add_paragraph("After the break.")
save(doc, "leading-break.docx")

# A 60-row table taller than a page.
doc = Document()
doc.add_paragraph("Table below.")
table = doc.add_table(rows=60, cols=3)
for r, row in enumerate(table.rows):
    for c, cell in enumerate(row.cells):
        cell.text = f"R{r + 1}C{c + 1} cell text"
save(doc, "table60.docx")

# An ordered list of 80 items, taller than a page, after a page of text.
doc = Document()
for i in range(28):
    doc.add_paragraph(f"Lead {i + 1}. {LOREM}")
for i in range(80):
    doc.add_paragraph(f"Item {i + 1} of the numbered list", style="List Number")
save(doc, "list.docx")

# A 200-character word near the foot of a page.
doc = Document()
for i in range(34):
    doc.add_paragraph(f"Filler {i + 1}. {LOREM}")
word = "".join(chr(ord("a") + (i % 26)) for i in range(200))
doc.add_paragraph(word)
doc.add_paragraph("Closing line.")
save(doc, "longword.docx")
expected["longword.word"] = word

# A 2,000 × 3,000 picture.
doc = Document()
doc.add_paragraph("Picture:")
doc.add_picture(png(2000, 3000), width=Inches(2))
save(doc, "image.docx")

# Mixed content for the text check.
doc = Document()
doc.add_heading("Heading one", 1)
doc.add_paragraph("First paragraph with bold and italic text.")
doc.add_heading("Heading two", 2)
for i in range(30):
    doc.add_paragraph(f"Body {i + 1}. {LOREM}")
t = doc.add_table(rows=4, cols=2)
for r, row in enumerate(t.rows):
    for c, cell in enumerate(row.cells):
        cell.text = f"T{r}{c}"
doc.add_paragraph("Bullet one", style="List Bullet")
doc.add_paragraph("Bullet two", style="List Bullet")
doc.add_paragraph().add_run().add_break(WD_BREAK.PAGE)
doc.add_paragraph("The last page.")
save(doc, "mixed.docx")


def huge_png(width, height):
    """A PNG whose header declares this size, with a token of image data."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b"")


# What a hostile sender would try.
doc = Document()
doc.add_paragraph("<img src=x onerror=\"window.__docxXss = 1\">")
p = doc.add_paragraph("Script link: ")
add_hyperlink(p, "javascript:window.__docxXss=2", "click me")
p = doc.add_paragraph("Field link: ")
add_field_link(p, "javascript:window.__docxXss=3", "field text")
p = doc.add_paragraph("Fine link: ")
add_hyperlink(p, "https://example.org/", "example")
add_external_image(doc, sys.argv[sys.argv.index("--outside") + 1] if "--outside" in sys.argv else "http://127.0.0.1:9/outside.png")
add_external_image(doc, "file:///etc/passwd")
doc.add_picture(io.BytesIO(huge_png(30000, 30000)))
doc.add_paragraph("Still readable after the pictures.")
save(doc, "hostile.docx")

if bench_pages:
    doc = Document()
    for page in range(bench_pages):
        doc.add_heading(f"Section {page + 1}", 2)
        # About one page of text per section.
        for i in range(16):
            doc.add_paragraph(f"{page + 1}.{i + 1} {LOREM}")
    save(doc, "bench.docx")

(out / "expected.json").write_text(json.dumps(expected, ensure_ascii=False))
