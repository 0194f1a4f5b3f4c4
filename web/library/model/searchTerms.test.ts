import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { extractSearchTerms, normalizeSearchText } from "./searchTerms";

// Python's unicodedata is the oracle of the folding: NFKD, lower case, no marks.
const PYTHON = `
import json, sys, unicodedata
out = []
for text in json.load(sys.stdin):
    folded = unicodedata.normalize("NFKD", text).lower()
    folded = "".join(c for c in folded if not unicodedata.category(c).startswith("M"))
    out.append(folded)
print(json.dumps(out))
`;
const TEXTS = [
  "Café 数学 x2+y_1",
  "ガ",
  "ＡＢＣ１",
  "…—!?,。、「」",
  "Ｒéｓｕｍé ｶﾞｷﾞ",
  "Straße İstanbul ǅ",
  "ℌ𝔢𝔩𝔩𝔬 ① ㍿",
  "ひらがな カタカナ 漢字 mixed123",
];
const folded = JSON.parse(
  execFileSync("python3", ["-c", PYTHON], { input: JSON.stringify(TEXTS), encoding: "utf8" }),
) as string[];
describe("search terms", () => {
  it.each(TEXTS.map((text, i) => [text, folded[i]!]))(
    "folds %j as Python's unicodedata does",
    (text, expected) => {
      expect(normalizeSearchText(text)).toBe(expected);
    },
  );

  const CASES: Array<[string, string[]]> = [
    ["Café 数学 x2+y_1", ["cafe", "数", "学", "x2", "y", "1"]],
    ["ガ", ["カ"]],
    ["ＡＢＣ１", ["abc1"]],
    ["…—!?,。、「」 _ +", []],
    ["数学数学 abc ABC", ["数", "学", "abc"]],
    [
      "ひらがなカタカナ漢字mixed123",
      ["ひ", "ら", "か", "な", "カ", "タ", "ナ", "漢", "字", "mixed123"],
    ],
    ["Ｒéｓｕｍé ｶﾞｷﾞ", ["resume", "カ", "キ"]],
    ["$\\frac{a}{b}$ = 0.5", ["frac", "a", "b", "0", "5"]],
  ];
  it.each(CASES)("cuts %j into %j", (text, terms) => {
    expect(extractSearchTerms(text)).toEqual(terms);
  });

  it("makes terms of letters and digits only (Python's categories)", () => {
    const terms = CASES.flatMap(([text]) => extractSearchTerms(text));
    const kinds = JSON.parse(
      execFileSync(
        "python3",
        [
          "-c",
          "import json,sys,unicodedata;print(json.dumps(sorted({unicodedata.category(c)[0] for t in json.load(sys.stdin) for c in t})))",
        ],
        { input: JSON.stringify(terms), encoding: "utf8" },
      ),
    ) as string[];
    expect(kinds).toEqual(["L", "N"]);
  });
});
