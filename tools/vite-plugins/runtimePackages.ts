// Hands the page the runtime packages of package.json as the build finds
// them installed: each name with the licence and author its own manifest
// states. The About dialog credits exactly what the build ships.
import { readFileSync } from "node:fs";
import path from "node:path";
import type { Plugin } from "vite";

export const RUNTIME_PACKAGES_ID = "virtual:runtime-packages";
const RESOLVED_ID = `\0${RUNTIME_PACKAGES_ID}`;

export interface RuntimePackage {
  readonly name: string;
  readonly license: string;
  readonly author: string;
}

type Person = string | { readonly name?: unknown } | undefined;
const personName = (person: Person) =>
  typeof person === "string"
    ? person.replace(/\s*[<(].*$/, "").trim()
    : typeof person?.name === "string"
      ? person.name
      : "";

const readJson = (file: string) =>
  JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown>;

/** The runtime dependencies of the project at `root`, read from their installed manifests. */
export function listRuntimePackages(root: string): RuntimePackage[] {
  const dependencies = (readJson(path.join(root, "package.json")).dependencies ?? {}) as Record<
    string,
    string
  >;
  return Object.keys(dependencies).map((name) => {
    const manifest = readJson(path.join(root, "node_modules", name, "package.json"));
    const license = manifest.license as string | { type?: unknown } | undefined;
    return {
      name,
      license:
        typeof license === "string"
          ? license
          : typeof license?.type === "string"
            ? license.type
            : "",
      author: personName(manifest.author as Person),
    };
  });
}

export function runtimePackages(root: string): Plugin {
  return {
    name: "velto-runtime-packages",
    resolveId: (id) => (id === RUNTIME_PACKAGES_ID ? RESOLVED_ID : null),
    load: (id) =>
      id === RESOLVED_ID ? `export default ${JSON.stringify(listRuntimePackages(root))};\n` : null,
  };
}
