// axe-core's role and name rules, run in a page; answers the violations found.
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);

export const ROLE_AND_NAME_RULES = [
  "aria-allowed-attr",
  "aria-allowed-role",
  "aria-command-name",
  "aria-dialog-name",
  "aria-input-field-name",
  "aria-prohibited-attr",
  "aria-required-attr",
  "aria-required-children",
  "aria-required-parent",
  "aria-roles",
  "aria-toggle-field-name",
  "aria-valid-attr",
  "aria-valid-attr-value",
  "button-name",
  "label",
  "nested-interactive",
];

/** "rule: targets" for each violation of the given rules, within `include` (a selector) when given. */
export async function axeViolations(page, rules = ROLE_AND_NAME_RULES, include = undefined) {
  if (!(await page.evaluate(() => "axe" in window))) {
    await page.addScriptTag({ path: require.resolve("axe-core/axe.min.js") });
  }
  const result = await page.evaluate(
    ([ruleIds, within]) =>
      window.axe.run(within ? { include: [within] } : document, {
        runOnly: { type: "rule", values: ruleIds },
      }),
    [rules, include],
  );
  return result.violations.map(
    (v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`,
  );
}
