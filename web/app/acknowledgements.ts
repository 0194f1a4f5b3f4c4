// The open-source components this build is made of, read when it is built:
// the runtime packages of package.json with the licence and author their own
// manifests state, and the libraries the host's CMake file links.
import runtimePackages from "virtual:runtime-packages";
import hostCmake from "../../host/CMakeLists.txt?raw";

export interface Acknowledgement {
  readonly component: string;
  readonly author: string;
  readonly license: string;
}

/** Runtime packages, each under the licence its own manifest names. */
export const packageAcknowledgements = (): Acknowledgement[] =>
  runtimePackages.map((p) => ({
    component: p.name,
    author: p.author || `${p.name} 贡献者`,
    license: p.license || "见其软件包",
  }));

// Facts about the libraries the host can link: who holds them and their licence.
const HOST_LIBRARIES: Record<string, Omit<Acknowledgement, "component">> = {
  "gtk+-3.0": { author: "The GTK Team", license: "LGPL-2.1-or-later" },
  "webkit2gtk-4.1": { author: "The WebKitGTK Team", license: "LGPL-2.1-or-later, BSD-2-Clause" },
  libbrotlienc: { author: "Google", license: "MIT" },
  libbrotlidec: { author: "Google", license: "MIT" },
  "ayatana-appindicator3-0.1": {
    author: "Ayatana Indicators",
    license: "LGPL-2.1-or-later OR LGPL-3.0",
  },
  "icu-uc": { author: "Unicode, Inc.", license: "Unicode-3.0" },
  OpenSSL: { author: "The OpenSSL Project", license: "Apache-2.0" },
  nlohmann_json: { author: "Niels Lohmann", license: "MIT" },
};
const NOT_LINKED = new Set(["PkgConfig", "Threads", "GTest", "X11"]);

/** The library names a CMake file links through pkg-config and find_package. */
export function linkedLibraries(cmake: string = hostCmake): string[] {
  const names: string[] = [];
  for (const match of cmake.matchAll(/pkg_check_modules\(\s*\w+\s+([^)]*)\)/g)) {
    for (const word of match[1]!.split(/\s+/)) {
      if (word && !/^(REQUIRED|IMPORTED_TARGET|QUIET|GLOBAL)$/.test(word)) names.push(word);
    }
  }
  for (const match of cmake.matchAll(/find_package\(\s*([\w+-]+)/g)) {
    if (!NOT_LINKED.has(match[1]!)) names.push(match[1]!);
  }
  return [...new Set(names)];
}

export function hostAcknowledgements(
  names: readonly string[] = linkedLibraries(),
): Acknowledgement[] {
  return names.map((component) => ({
    component,
    ...(HOST_LIBRARIES[component] ?? { author: `${component} 贡献者`, license: "见其发行版" }),
  }));
}
