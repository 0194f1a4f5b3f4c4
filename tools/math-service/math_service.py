#!/usr/bin/env python3
"""Stand-in for the local maths service: POST /api/math/eval with
{"latex": ...} on 127.0.0.1, evaluated exactly by sympy.

Only the LaTeX forms the front end sends are read, token by token into
sympy objects (never through eval or sympify of the text); anything else is
"syntax_error". Each evaluation runs in a forked child that is killed after
5 seconds ("timeout"). Prints {"port": N} once listening; --port 0 (the
default) picks a free port.
"""

import argparse
import json
import multiprocessing
import re
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

import sympy

EVAL_LIMIT_S = 5
MAX_LATEX = 2048

TOKEN = re.compile(
    r"\s*(?:(?P<num>\d+(?:\.\d*)?(?:[eE][-+]?\d+)?|\.\d+(?:[eE][-+]?\d+)?)"
    r"|(?P<cmd>\\log_\{10\}|\\[A-Za-z]+)"
    r"|(?P<name>[A-Za-z]+)"
    r"|(?P<op>[-+*/^(){}]))"
)
FUNCTIONS = {
    "\\sin": sympy.sin,
    "\\cos": sympy.cos,
    "\\tan": sympy.tan,
    "\\arcsin": sympy.asin,
    "\\arccos": sympy.acos,
    "\\arctan": sympy.atan,
    "\\ln": sympy.log,
    "\\exp": sympy.exp,
    "\\log_{10}": lambda v: sympy.log(v, 10),
    "\\log": lambda v: sympy.log(v, 10),
}
CONSTANTS = {"pi": sympy.pi, "\\pi": sympy.pi, "e": sympy.E}
MULTIPLY = {"*", "\\cdot", "\\times"}


class Unsupported(Exception):
    pass


def tokenize(text):
    tokens, at = [], 0
    text = text.strip()
    while at < len(text):
        m = TOKEN.match(text, at)
        if not m or m.end() == at:
            raise Unsupported(text[at:])
        at = m.end()
        kind = m.lastgroup
        tokens.append((kind, m.group(kind)))
    return tokens


class Parser:
    def __init__(self, tokens):
        self.tokens, self.at = tokens, 0

    def peek(self):
        return self.tokens[self.at] if self.at < len(self.tokens) else (None, None)

    def take(self, value=None):
        kind, text = self.peek()
        if kind is None or (value is not None and text != value):
            raise Unsupported(value or "end")
        self.at += 1
        return kind, text

    def parse(self):
        value = self.sum()
        if self.at != len(self.tokens):
            raise Unsupported(self.peek()[1])
        return value

    def sum(self):
        value = self.product()
        while self.peek()[1] in ("+", "-"):
            _, op = self.take()
            right = self.product()
            value = value + right if op == "+" else value - right
        return value

    def starts_primary(self):
        kind, text = self.peek()
        return kind in ("num", "name") or text in ("(", "{") or (kind == "cmd" and text not in MULTIPLY and text != "\\div")

    def product(self):
        value = self.unary()
        while True:
            kind, text = self.peek()
            if text in MULTIPLY or text in ("/", "\\div"):
                self.take()
                right = self.unary()
                value = value * right if text in MULTIPLY else value / right
            elif self.starts_primary():
                value = value * self.power()
            else:
                return value

    def unary(self):
        if self.peek()[1] in ("-", "+"):
            _, op = self.take()
            value = self.unary()
            return -value if op == "-" else value
        return self.power()

    def power(self):
        base = self.primary()
        if self.peek()[1] == "^":
            self.take()
            exponent = self.group() if self.peek()[1] == "{" else self.unary()
            return sympy.Pow(base, exponent)
        return base

    def group(self):
        self.take("{")
        value = self.sum()
        self.take("}")
        return value

    def primary(self):
        kind, text = self.take()
        if kind == "num":
            return sympy.Rational(text)
        if text in CONSTANTS:
            return CONSTANTS[text]
        if kind == "name" and text == "x":
            return sympy.Symbol("x")
        if text == "(":
            value = self.sum()
            self.take(")")
            return value
        if text == "{":
            value = self.sum()
            self.take("}")
            return value
        if text == "\\sqrt":
            return sympy.sqrt(self.group())
        if text in ("\\frac", "\\dfrac", "\\tfrac"):
            top = self.group()
            return top / self.group()
        if text in FUNCTIONS:
            self.take("(")
            value = self.sum()
            self.take(")")
            return FUNCTIONS[text](value)
        raise Unsupported(text)


def evaluate(latex):
    """The reply for one LaTeX line (runs in the child)."""
    try:
        expr = Parser(tokenize(latex.split("=")[0])).parse()
    except (Unsupported, ValueError, TypeError, ZeroDivisionError):
        return {"evalStatus": "syntax_error"}
    expr = sympy.simplify(expr)
    if expr.free_symbols or expr.has(sympy.zoo, sympy.nan, sympy.oo, -sympy.oo) or not expr.is_number:
        return {"evalStatus": "uncomputable"}
    if expr.is_real is False:
        return {"evalStatus": "uncomputable"}
    reply = {"evalStatus": "ok", "exact_text": sympy.sstr(expr), "exact_latex": sympy.latex(expr)}
    reply["decimal"] = float(sympy.N(expr, 17))
    return reply


def run_child(latex, connection):
    connection.send(evaluate(latex))
    connection.close()


def evaluate_with_limit(latex):
    context = multiprocessing.get_context("fork")
    receive, send = context.Pipe(duplex=False)
    child = context.Process(target=run_child, args=(latex, send), daemon=True)
    child.start()
    send.close()
    ready = receive.poll(EVAL_LIMIT_S)
    reply = receive.recv() if ready else {"evalStatus": "timeout"}
    if child.is_alive():
        child.kill()
    child.join()
    return reply


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = json.dumps(body).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        origin = self.headers.get("Origin")
        if origin:
            self.send_header("Access-Control-Allow-Origin", origin)
        self.end_headers()
        self.wfile.write(data)

    def do_OPTIONS(self):
        self.send_response(204)
        origin = self.headers.get("Origin")
        if origin:
            self.send_header("Access-Control-Allow-Origin", origin)
            self.send_header("Access-Control-Allow-Methods", "POST")
            self.send_header("Access-Control-Allow-Headers", "Content-Type, Authorization")
        self.end_headers()

    def do_POST(self):
        if self.path.split("?")[0] != "/api/math/eval":
            return self.answer(404, {"detail": "Not Found"})
        try:
            length = int(self.headers.get("Content-Length", "0"))
            if length > 64 * 1024:
                return self.answer(413, {"detail": "too large"})
            body = json.loads(self.rfile.read(length) or b"null")
            latex = body["latex"]
            if not isinstance(latex, str) or len(latex) > MAX_LATEX:
                raise ValueError("latex")
        except (ValueError, KeyError, TypeError):
            return self.answer(400, {"evalStatus": "parse_error"})
        self.answer(200, evaluate_with_limit(latex))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = HTTPServer(("127.0.0.1", args.port), Handler)
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
