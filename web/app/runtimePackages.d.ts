// The installed runtime packages (tools/vite-plugins/runtimePackages.ts).
declare module "virtual:runtime-packages" {
  const packages: readonly {
    readonly name: string;
    readonly license: string;
    readonly author: string;
  }[];
  export default packages;
}
