#!/usr/bin/env python3
"""Stand-in for the local OCR worker: one JSON request per line on standard
input, one JSON reply per line on standard output.

Recognition runs Debian's tesseract 5 on the PNG (fed on its standard input,
a fixed argument vector, no shell, 30 s at most): engine "rapidocr" reads a
line of Chinese and English text; engine "pix2text" or mode "formula" reads a
maths line with a digit-and-operator whitelist and adds LaTeX.

With VELTO_OCR_STANDIN_FAULTS=1 a request whose clusterId starts with
"fault-" gets the misbehaviour named after it (see FAULTS below), for the
host's tests of its side of the protocol.
"""

import base64
import binascii
import json
import os
import subprocess
import sys
import time

TESSERACT_TIMEOUT_S = 30
MATH_WHITELIST = "0123456789+-*/=()^.x"
FAULTS_ENABLED = os.environ.get("VELTO_OCR_STANDIN_FAULTS") == "1"


def tesseract_path():
    """tesseract from PATH's absolute entries only: never the working directory."""
    for entry in os.environ.get("PATH", "").split(os.pathsep):
        if not os.path.isabs(entry):
            continue
        candidate = os.path.join(entry, "tesseract")
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return None


def tesseract(png, languages, whitelist=None):
    program = tesseract_path()
    if program is None:
        raise RuntimeError("tesseract is not installed")
    argv = [program, "stdin", "stdout", "-l", languages, "--psm", "7"]
    if whitelist:
        argv += ["-c", "tessedit_char_whitelist=" + whitelist]
    done = subprocess.run(
        argv, input=png, capture_output=True, timeout=TESSERACT_TIMEOUT_S, check=False
    )
    if done.returncode != 0:
        raise RuntimeError("tesseract failed: " + done.stderr.decode("utf-8", "replace").strip()[:200])
    return " ".join(done.stdout.decode("utf-8", "replace").split())


def to_latex(text):
    return text.replace("*", " \\times ").replace("/", " \\div ")


def recognise(request):
    try:
        png = base64.b64decode(request["imageBase64"], validate=True)
    except (binascii.Error, ValueError):
        return {"error": "Invalid image: not Base64"}
    if not png.startswith(b"\x89PNG\r\n\x1a\n"):
        return {"error": "Invalid image: not a PNG"}
    formula = request.get("engine") == "pix2text" or request.get("mode") == "formula"
    try:
        if formula:
            text = tesseract(png, "eng", MATH_WHITELIST).replace(" ", "")
            return {"clusterId": request["clusterId"], "text": text, "latex": to_latex(text)}
        text = tesseract(png, "chi_sim+eng")
        return {"clusterId": request["clusterId"], "text": text, "latex": None}
    except (RuntimeError, subprocess.TimeoutExpired) as error:
        return {"error": str(error)}


def line_of(value):
    return (json.dumps(value, ensure_ascii=False, separators=(",", ":")) + "\n").encode("utf-8")


def fault(cluster_id, raw, out):
    """Writes the misbehaviour the id names; False when it names none."""
    name, _, argument = cluster_id[len("fault-"):].partition(":")
    result = {"clusterId": cluster_id, "text": "ok", "latex": None}
    if name == "echo":
        out.write(line_of(dict(result, text=raw.decode("utf-8"))))
    elif name == "error-form":
        out.write(line_of({"error": "stand-in failure", "clusterId": cluster_id, "text": "x"}))
    elif name == "error-null":
        out.write(line_of({"error": None, "clusterId": cluster_id, "text": "ok", "latex": None}))
    elif name == "extra-member":
        out.write(line_of({"clusterId": cluster_id, "text": "", "latex": None, "score": 0.5}))
    elif name == "latex-null":
        out.write(line_of({"clusterId": cluster_id, "text": "t", "latex": None}))
    elif name == "latex-empty":
        out.write(line_of({"clusterId": cluster_id, "text": "t", "latex": ""}))
    elif name == "latex-absent":
        out.write(line_of({"clusterId": cluster_id, "text": "t"}))
    elif name == "repeated":
        # argument: the member to repeat (text, error, extra)
        cid = json.dumps(cluster_id)
        lines = {
            "text": '{"clusterId":%s,"text":"a","text":"b"}' % cid,
            "error": '{"error":"a","error":"b","clusterId":%s,"text":"t"}' % cid,
            "extra": '{"clusterId":%s,"text":"t","n":1,"n":2}' % cid,
        }
        out.write((lines[argument] + "\n").encode("utf-8"))
    elif name == "wrong-id":
        out.write(line_of(dict(result, clusterId=cluster_id + "-other")))
    elif name == "sleep":
        time.sleep(float(argument))
        out.write(line_of(result))
    elif name == "bytes":
        # A result line of exactly n bytes, its line feed included.
        size = int(argument)
        head = '{"clusterId":%s,"text":"' % json.dumps(cluster_id)
        tail = '"}\n'
        out.write((head + "a" * (size - len(head) - len(tail)) + tail).encode("utf-8"))
    elif name == "non-utf8":
        out.write(b'{"clusterId":' + json.dumps(cluster_id).encode() + b',"text":"\xff\xfe"}\n')
    elif name == "two-replies":
        out.write(line_of(result))
        out.write(line_of({"clusterId": argument, "text": "second", "latex": None}))
    elif name == "empty-line":
        out.write(b"\n")
    elif name == "exit":
        out.flush()
        os._exit(3)
    elif name == "stop-reading":
        out.write(line_of(result))
        out.flush()
        while True:
            time.sleep(3600)
    elif name == "describe":
        described = {
            "argv": sys.argv,
            "executable": sys.executable,
            "modelDir": os.environ.get("VELTO_OCR_MODEL_DIR"),
            "pid": os.getpid(),
            "cwd": os.getcwd(),
        }
        out.write(line_of(dict(result, text=json.dumps(described))))
    else:
        return False
    return True


def main():
    out = sys.stdout.buffer
    for raw in sys.stdin.buffer:
        try:
            request = json.loads(raw)
            cluster_id = request["clusterId"]
        except (ValueError, KeyError, TypeError):
            out.write(line_of({"error": "Invalid request line"}))
            out.flush()
            continue
        if not (FAULTS_ENABLED and cluster_id.startswith("fault-") and fault(cluster_id, raw, out)):
            out.write(line_of(recognise(request)))
        out.flush()


if __name__ == "__main__":
    main()
