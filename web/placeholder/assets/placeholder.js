// Placeholder page: asks the back end for the overview through the shell bridge and shows the
// answer, and lists the catalog events that arrive. The front end replaces this file.
const bridge = window.__HOLLYFERN__;
const root = document.getElementById("root");

const heading = document.createElement("h1");
heading.textContent = "Hollyfern";
const status = document.createElement("p");
status.id = "status";
const answer = document.createElement("pre");
answer.id = "overview";
const events = document.createElement("ul");
events.id = "events";
root.append(heading, status, answer, events);

function show(state, zh, en, detail) {
  status.dataset.state = state;
  status.textContent = `${zh} / ${en}`;
  answer.textContent = detail ?? "";
}

function describe(failure) {
  return typeof failure === "string" ? failure : JSON.stringify(failure);
}

if (!bridge) {
  show("preview", "浏览器预览，未连接桌面程序", "Browser preview, not connected to the app");
} else {
  show("loading", "正在读取概览", "Loading the overview");
  for (const name of ["catalog-changed", "operation-error"]) {
    bridge.listen(name, ({ event, payload }) => {
      const item = document.createElement("li");
      item.textContent = `${event} ${JSON.stringify(payload)}`;
      events.append(item);
    });
  }
  bridge.invoke("overview", {}).then(
    (overview) => show("ready", "概览", "Overview", JSON.stringify(overview, null, 2)),
    (failure) => show("failed", "读取概览失败", "The overview could not be read", describe(failure)),
  );
}
