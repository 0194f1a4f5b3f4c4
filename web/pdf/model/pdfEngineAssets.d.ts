// The packaged engine resources (tools/vite-plugins/pdfEngineAssets.ts).
declare module "virtual:pdf-engine-assets" {
  /** Path inside the pdf.js distribution → URL of the packaged copy. */
  export const resourceTable: Readonly<Record<string, string>>;
  export const workerSrc: string;
  export const rendererSrc: string;
}
