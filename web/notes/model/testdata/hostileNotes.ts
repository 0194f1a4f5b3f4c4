// Notes another user could write to run code or leak data, each with a
// formula that must still be typeset.
export const HOSTILE_NOTES: readonly (readonly [string, string])[] = [
  ["script tag", "<script>window.__pwned = 1</script>"],
  ["image onerror", '<img src=x onerror="window.__pwned = 1">'],
  ["svg onload", '<svg onload="window.__pwned = 1"><circle r=5 /></svg>'],
  ["javascript link", "[x](javascript:window.__pwned=1)"],
  ["mixed-case scheme", "[x](JaVaScRiPt:window.__pwned=1)"],
  ["entity-encoded scheme", "[x](&#106;avascript:window.__pwned=1)"],
  ["autolink", "<javascript:window.__pwned=1>"],
  ["reference to vbscript", "[x][r]\n\n[r]: vbscript:msgbox(1)"],
  ["svg data image", "![a](data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9ImFsZXJ0KDEpIi8+)"],
  ["title breaking out", '[x](https://example.com "a\\" onmouseover=\\"window.__pwned=1")'],
  ["katex href", "$\\href{javascript:window.__pwned=1}{x}$"],
  ["katex url", "$\\url{javascript:window.__pwned=1}$"],
  ["katex htmlClass", "$\\htmlClass{a}{b}$"],
  ["katex includegraphics", "$$\\includegraphics{https://example.com/a.png}$$"],
];

export const FORMULA = "$x^2$";
