import { defineConfig } from "vitest/config";

export default defineConfig({
  // Relative asset paths: the program serves the folder from its own origin.
  base: "./",
  server: { port: 4200, strictPort: true },
  preview: { port: 4200, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2020",
    // The window's content security policy allows files of the page's own
    // origin only: no inlined data: assets, no inline scripts.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    include: ["test/**/*.test.ts"],
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
