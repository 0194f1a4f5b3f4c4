import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// Test pages are built apart from the shipped front end, never into build/web.
export default defineConfig({
  root: fileURLToPath(new URL("../../..", import.meta.url)),
  base: "/",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: fileURLToPath(new URL("../../../../build/e2e-visual", import.meta.url)),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: "es2022",
    rollupOptions: { input: fileURLToPath(new URL("./gallery.html", import.meta.url)) },
  },
});
