"""Reads rendered note HTML fragments (a JSON list on stdin) with html5lib and
prints, for each, what a browser would find unsafe in it (a JSON list of lists)."""
import json
import re
import sys

import html5lib

BANNED = {"script", "iframe", "object", "embed", "style", "form", "frame", "frameset", "base", "link", "meta"}
SAFE_URL = re.compile(r"^(https?://|mailto:|#|data:image/(png|jpeg|gif|webp);base64,)", re.I)


def problems(fragment):
    found = []
    tree = html5lib.parseFragment(fragment, treebuilder="etree", namespaceHTMLElements=False)
    for el in tree.iter():
        if not isinstance(el.tag, str):
            continue
        tag = el.tag.split("}")[-1].lower()
        if tag in BANNED:
            found.append("element " + tag)
        for name, value in el.attrib.items():
            local = name.split("}")[-1].lower() if isinstance(name, str) else str(name[-1]).lower()
            if local.startswith("on"):
                found.append("attribute " + local)
            if local in ("href", "src", "xlink:href", "action", "formaction") and not SAFE_URL.match(value.strip()):
                found.append(local + " " + value)
    return found


print(json.dumps([problems(f) for f in json.load(sys.stdin)]))
