"use strict";
// The window's navigation and its reloads on the service's change events.
(() => {
  const {t, el, setLanguage, pages} = window.Vurn;
  const nav = document.getElementById("nav");
  const root = document.getElementById("page");
  const banner = document.getElementById("service-state");
  let current = pages[0];
  let generation = 0;

  async function applyLanguage() {
    try {
      const snapshot = await window.Vurn.call("get_snapshot", {});
      setLanguage(snapshot && snapshot.settings && snapshot.settings.output_language);
    } catch (text) {
      // The state page shows the failure; the texts stay Chinese.
    }
  }

  function drawNav() {
    nav.replaceChildren(...pages.map((page) =>
      el("button", {id: "nav-" + page.id, class: page === current ? "current" : null,
                    onclick: () => open(page)}, t(page.title))));
  }

  async function render() {
    const mine = ++generation;
    const section = el("div", {});
    root.replaceChildren(section);
    await current.render(section);
    if (mine !== generation) section.remove();
  }

  function open(page) {
    if (current.leave) current.leave();
    current = page;
    drawNav();
    render();
  }

  window.addEventListener("vurn:changed", async (event) => {
    const detail = (event && event.detail) || {};
    if (detail.connection_lost) {
      banner.hidden = false;
      banner.textContent = t("服务无法连接");
      return;
    }
    if (Object.prototype.hasOwnProperty.call(detail, "window_visible")) {
      if (current.windowVisible) current.windowVisible(Boolean(detail.window_visible));
      return;
    }
    banner.hidden = true;
    await applyLanguage();
    drawNav();
    render();
  });

  // Pages named in the address fragment open first (#speech).
  const wanted = pages.find((page) => "#" + page.id === window.location.hash);
  if (wanted) current = wanted;
  applyLanguage().then(() => { drawNav(); render(); });
  window.Vurn.open = (id) => { const page = pages.find((p) => p.id === id); if (page) open(page); };
})();

// Links leave through the desktop's browser, never in this window.
document.addEventListener("click", (event) => {
  const link = event.target.closest ? event.target.closest("a[href]") : null;
  if (!link) return;
  event.preventDefault();
  window.vurn.invoke("open_external_link", {url: link.href}).catch(() => {});
});
