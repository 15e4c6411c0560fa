// The page's only road to the backend: invoke a command, listen for an event.
//
// In the window, the program injects `window.__QUARVIX__` before the page's
// scripts run:
//   invoke(command, args)  -> Promise of the reply (rejects with the backend's message)
//   listen(event, handler) -> Promise of an unlisten function, settled once
//                             the backend has the subscription; handler({event, payload})
// Elsewhere (the development server, the browser tests) a fake backend stands
// in, so the page runs unchanged.

export interface BackendEvent {
  event: string;
  payload: unknown;
}

export type EventHandler = (event: BackendEvent) => void;
export type Unlisten = () => Promise<unknown>;

export interface Backend {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
}

declare global {
  interface Window {
    __QUARVIX__?: Backend;
  }
}

// The query parameter that asks a page without the window's bridge for the fake backend.
export const FAKE_BACKEND_PARAMETER = "fake-backend";

function windowBridge(bridge: Backend): Backend {
  return {
    invoke: (command, args) => bridge.invoke(command, args ?? {}),
    listen: (event, handler) => bridge.listen(event, handler),
  };
}

// The window's bridge when the program injected one; otherwise the fake
// backend in the development server or when the address asks for it; else
// none (the page says the backend is not reachable).
export async function connectBackend(): Promise<{ backend: Backend; kind: "window" | "fake" } | null> {
  if (window.__QUARVIX__) return { backend: windowBridge(window.__QUARVIX__), kind: "window" };
  const wantsFake = import.meta.env.DEV || new URLSearchParams(location.search).has(FAKE_BACKEND_PARAMETER);
  if (!wantsFake) return null;
  const { installFakeBackend } = await import("./fake_backend");
  return { backend: installFakeBackend(), kind: "fake" };
}
