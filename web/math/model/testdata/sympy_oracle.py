#!/usr/bin/env python3
"""Oracle for the expression engine's tests: reads one JSON case per line
({id, kind, sympy, answer, variable}) and answers {id, ok, detail}.

`sympy` is the case in sympy's own syntax (trusted test input), `answer` the
engine's exact text. Exact cases must equal the sympy Rational, numeric ones
agree to 12 significant digits, symbolic ones simplify to zero against sympy
(antiderivatives up to a constant).
"""

import json
import sys

import sympy
from sympy.parsing.sympy_parser import (
    convert_xor,
    implicit_multiplication_application,
    parse_expr,
    standard_transformations,
)

x = sympy.Symbol("x")
TRANSFORMS = standard_transformations + (implicit_multiplication_application, convert_xor)


def rem(a, b):
    """The remainder with the sign of the dividend."""
    return sympy.sign(a) * sympy.Mod(abs(a), abs(b))


NAMESPACE = {
    "x": x,
    "rem": rem,
    "log10": lambda v: sympy.log(v, 10),
    "Integer": sympy.Integer,
    "Rational": sympy.Rational,
    "Matrix": sympy.Matrix,
    "sympy": sympy,
}
ENGINE_NAMES = {
    "x": x,
    "C": sympy.Symbol("C"),
    "ln": sympy.log,
    "log": lambda v: sympy.log(v, 10),
    "abs": sympy.Abs,
    "pi": sympy.pi,
    "e": sympy.E,
    "sqrt": sympy.sqrt,
    "exp": sympy.exp,
}


def engine_value(text):
    return parse_expr(text, local_dict=dict(ENGINE_NAMES), transformations=TRANSFORMS)


def judge(case):
    expected = eval(case["sympy"], dict(NAMESPACE))  # noqa: S307 - the tests' own cases
    answer = case["answer"]
    if answer is None:
        return False, "the engine gave no answer"
    kind = case["kind"]
    if kind == "exact":
        want = sympy.sympify(expected)
        if not want.is_Rational:
            return False, "the oracle's value is not rational: %s" % want
        return str(want) == answer, "sympy %s, engine %s" % (want, answer)
    if kind == "numeric":
        want = sympy.N(expected, 30)
        got = sympy.Float(answer, 30)
        scale = max(abs(want), 1)
        return abs(want - got) <= 5e-12 * scale, "sympy %s, engine %s" % (want, answer)
    if kind == "solve":
        ours = engine_value(answer.split("=", 1)[1])
        roots = sympy.solve(expected, x)
        return len(roots) == 1 and abs(sympy.N(roots[0] - ours)) < 1e-9, "sympy %s, engine %s" % (roots, answer)
    # The engine writes folded constants to 12 digits (1/3 as 0.333333333333).
    ours = sympy.nsimplify(engine_value(answer), tolerance=1e-10, rational=True)
    if kind == "integral":
        # ln|u| and sympy's ln(u) differ by a constant on each interval.
        ours = ours.subs(sympy.Symbol("C"), 0).replace(sympy.Abs, lambda inner: inner)
        difference = sympy.simplify(ours - expected)
        return x not in difference.free_symbols, "differs by %s" % difference
    difference = sympy.simplify(ours - expected)
    return difference == 0, "differs by %s" % difference


def main():
    for line in sys.stdin:
        case = json.loads(line)
        try:
            ok, detail = judge(case)
        except Exception as error:  # the test prints what went wrong
            ok, detail = False, "%s: %s" % (type(error).__name__, error)
        sys.stdout.write(json.dumps({"id": case["id"], "ok": bool(ok), "detail": str(detail)}) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
