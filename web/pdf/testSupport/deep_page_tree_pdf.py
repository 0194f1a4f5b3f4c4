"""A PDF written here by hand, not by pdf-lib or qpdf: its page tree nests
pages two to a node (six levels for 40 pages), the tree's nodes come first
and each page's dictionary sits beside its own content and picture, as in
files whose writer streams page after page. Pictures are incompressible noise.

    python3 deep_page_tree_pdf.py OUT PAGES SIDE
"""

import random
import sys


def main(out: str, pages: int, side: int) -> None:
    rng = random.Random(pages * 7919 + side)
    objects: dict[int, bytes] = {}
    next_id = [3]  # 1 is the catalogue, 2 the root of the tree

    def new_id() -> int:
        next_id[0] += 1
        return next_id[0] - 1

    # The tree first: every node holds two children, the leaves hold pages.
    leaves: list[tuple[int, int, int]] = []  # (page number, parent node, page object)

    def build(node: int, parent: int | None, first: int, count: int) -> None:
        if count <= 2:
            kids = []
            for n in range(first, first + count):
                page = new_id()
                kids.append(page)
                leaves.append((n, node, page))
        else:
            half = (count + 1) // 2
            kids = [new_id(), new_id()]
            build(kids[0], node, first, half)
            build(kids[1], node, first + half, count - half)
        refs = " ".join(f"{k} 0 R" for k in kids)
        up = f" /Parent {parent} 0 R" if parent is not None else ""
        objects[node] = f"<< /Type /Pages{up} /Kids [{refs}] /Count {count} >>".encode()

    build(2, None, 1, pages)
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"

    body = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets: dict[int, int] = {}

    def put(number: int, data: bytes) -> None:
        offsets[number] = len(body)
        body.extend(f"{number} 0 obj\n".encode() + data + b"\nendobj\n")

    def stream(dictionary: str, data: bytes) -> bytes:
        return (
            f"<< {dictionary} /Length {len(data)} >>\nstream\n".encode() + data + b"\nendstream"
        )

    for number in sorted(objects):
        put(number, objects[number])
    for n, parent, page in sorted(leaves):
        content, image = new_id(), new_id()
        put(
            page,
            (
                f"<< /Type /Page /Parent {parent} 0 R /MediaBox [0 0 400 400] "
                f"/Resources << /XObject << /Im1 {image} 0 R >> >> /Contents {content} 0 R >>"
            ).encode(),
        )
        put(content, stream("", b"q 300 0 0 300 50 50 cm /Im1 Do Q"))
        picture = rng.randbytes(side * side * 3)
        put(
            image,
            stream(
                f"/Type /XObject /Subtype /Image /Width {side} /Height {side} "
                "/ColorSpace /DeviceRGB /BitsPerComponent 8",
                picture,
            ),
        )

    size = next_id[0]
    xref = len(body)
    body.extend(f"xref\n0 {size}\n0000000000 65535 f \n".encode())
    for number in range(1, size):
        body.extend(f"{offsets[number]:010d} 00000 n \n".encode())
    body.extend(f"trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode())
    with open(out, "wb") as f:
        f.write(body)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
