// Serves the built page on loopback the way the program does: from its own
// origin, with the program's Content-Security-Policy on every response, so
// that anything the policy would block in the window fails here too.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const UI_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const REPO_ROOT = resolve(UI_ROOT, "..");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

function sourcesBelow(folder: string): string[] {
  return readdirSync(folder).flatMap((entry) => {
    const path = join(folder, entry);
    if (statSync(path).isDirectory()) return sourcesBelow(path);
    return /\.(h|cc)$/.test(entry) ? [path] : [];
  });
}

// The policy as the program's sources define it (concatenated C++ literals).
export function programContentSecurityPolicy(): string {
  for (const file of sourcesBelow(join(REPO_ROOT, "app"))) {
    const match = /CONTENT_SECURITY_POLICY\s*=\s*((?:\s*"[^"]*")+)\s*;/.exec(readFileSync(file, "utf8"));
    if (match) return Array.from(match[1].matchAll(/"([^"]*)"/g), (literal) => literal[1]).join("");
  }
  throw new Error("the program's CONTENT_SECURITY_POLICY was not found under app/");
}

export interface PageServer {
  url: string;
  close(): Promise<void>;
}

export async function startPageServer(folder = join(UI_ROOT, "dist")): Promise<PageServer> {
  const policy = programContentSecurityPolicy();
  const root = resolve(folder);
  const server: Server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    const file = normalize(join(root, decodeURIComponent(path === "/" ? "/index.html" : path)));
    let body: Buffer | null = null;
    if (file.startsWith(root + "/")) {
      try {
        body = readFileSync(file);
      } catch {
        body = null;
      }
    }
    response.setHeader("Content-Security-Policy", policy);
    if (!body) {
      response.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
      return;
    }
    response.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" }).end(body);
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
