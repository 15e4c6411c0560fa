import "./styles.css";
import { connectBackend } from "./bridge";
import { mountLayout } from "./layout";
import { createSearchView } from "./search_view";

async function main() {
  const connection = await connectBackend();
  const view = createSearchView(connection?.backend ?? null);
  mountLayout(document.getElementById("app")!, [
    { path: "tables", title: "Quarvix", iconClass: "icon-zoom-split", view: view.element },
  ]);
  if (!connection) view.showNotice("The backend is not reachable from this page.");
  await view.start();
}

main();
