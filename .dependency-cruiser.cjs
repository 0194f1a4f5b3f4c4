// The front end's layers, bottom to top. A module may import its own layer and
// the layers below it, never one above; nothing imports in a circle (type-only
// imports count too). Subsystem folders split into model/ (plain logic: no
// React, no views) and ui/ (React views).
const LAYERS = [
  ["core", "^web/core/"],
  ["platform", "^web/platform/"],
  ["ink", "^web/ink/"],
  ["db", "^web/db/"],
  ["render", "^web/render/"],
  ["kit", "^web/kit/"],
  ["model", "^web/[^/]+/model/"],
  ["store", "^web/store/"],
  ["editor", "^web/canvas/(tools|editor)/"],
  ["ui", "^web/[^/]+/ui/"],
  ["app", "^web/(app|workers)/"],
];
// What each layer may import besides itself.
const BELOW = {
  core: [],
  platform: ["core"],
  ink: ["core"],
  db: ["core", "ink"],
  render: ["core", "ink"],
  kit: ["core", "platform"],
  model: ["core", "platform", "ink", "db", "render"],
  store: ["core", "platform", "ink", "db", "render", "model"],
  editor: ["core", "platform", "ink", "db", "render", "kit", "model", "store"],
  ui: ["core", "platform", "ink", "db", "render", "kit", "model", "store", "editor"],
  app: ["core", "platform", "ink", "db", "render", "kit", "model", "store", "editor", "ui"],
};
const pathOf = Object.fromEntries(LAYERS);
// Tests, fixtures and test pages may reach across layers.
const TEST_ONLY = "(\\.test\\.tsx?$|/testSupport/|/testdata/|^web/tests/)";
// Stylesheets are imported by the views that use them.
const STYLES = "\\.css$";
const REACT = "node_modules/(react|react-dom|lucide-react)/";

module.exports = {
  forbidden: [
    {
      name: "no-circular",
      severity: "error",
      comment: "Modules that import each other in a circle, type-only imports included.",
      from: { path: "^web/" },
      to: { circular: true },
    },
    ...LAYERS.map(([name, path]) => ({
      name: `layer-${name}`,
      severity: "error",
      comment: `${name} imports only ${["itself", ...BELOW[name]].join(", ")}.`,
      from: { path, pathNot: TEST_ONLY },
      to: {
        path: "^web/",
        pathNot: [path, ...BELOW[name].map((layer) => pathOf[layer]), TEST_ONLY, STYLES],
      },
    })),
    {
      name: "plain-logic-without-react",
      severity: "error",
      comment: "core, platform, ink, db, render and model/ are plain logic: no React, no views.",
      from: { path: "^web/(core|platform|ink|db|render|[^/]+/model)/", pathNot: TEST_ONLY },
      to: { path: REACT },
    },
    {
      name: "no-unlayered-modules",
      severity: "error",
      comment: "Every front-end module lives in one of the layers.",
      from: {},
      to: { path: "^web/", pathNot: [...LAYERS.map(([, path]) => path), TEST_ONLY, STYLES] },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    exclude: { path: "^build/" },
    enhancedResolveOptions: {
      exportsFields: ["exports"],
      conditionNames: ["import", "require", "node", "default", "types"],
      extensions: [".ts", ".tsx", ".mjs", ".js"],
    },
  },
};
