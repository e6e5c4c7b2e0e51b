"use strict";
// The window's navigation, the service banner and the reloads on the
// service's change events.
(() => {
  const {t, el, setLanguage, pages} = window.Vurn;
  const nav = document.getElementById("nav");
  const root = document.getElementById("page");
  const banner = document.getElementById("service-state");
  let current = pages[0];
  let generation = 0;
  let stopped = false;
  let rendering = 0;
  // Set when the user types into the current page; a change from the
  // service then leaves the page as it is, so typed input stays.
  let typed = false;
  root.addEventListener("input", () => { typed = true; });

  async function applyLanguage() {
    try {
      const snapshot = await window.Vurn.call("get_snapshot", {});
      setLanguage(snapshot && snapshot.settings && snapshot.settings.output_language);
      stopped = false;
    } catch (failure) {
      // The last language stays; the banner tells a stopped service.
      stopped = window.Vurn.explain(failure).kind === "stopped";
    }
    drawBanner();
  }

  function drawBanner() {
    banner.hidden = !stopped;
    // The command in its own element, to be read and copied as it is.
    const [before, after] = t("VURN 服务没有运行。请在终端运行 {0} 启动服务，页面会自动重新连接。").split("{0}");
    banner.replaceChildren(el("strong", {}, t("服务未运行")), " ", before,
      el("code", {class: "command", id: "start-command"}, window.Vurn.startCommand()), after);
  }

  function drawNav() {
    nav.setAttribute("aria-label", t("页面"));
    nav.replaceChildren(el("div", {class: "brand"}, "VURN"), ...pages.map((page) =>
      el("button", {id: "nav-" + page.id, class: page === current ? "current" : null,
                    "aria-current": page === current ? "page" : null,
                    onclick: () => open(page)}, t(page.title))));
  }

  // A redraw of the page in view (after a save, on a change) keeps its
  // scroll position: the page keeps its height until the new content has
  // had time to load, so the control just used stays under the pointer.
  let heldHeight = null;
  async function render(keepPlace) {
    const mine = ++generation;
    typed = false;
    drawBanner();
    ++rendering;
    const section = el("div", {});
    const focused = document.activeElement && document.activeElement.id;
    const scroller = document.scrollingElement || document.documentElement;
    const place = keepPlace ? [scroller.scrollTop, root.parentElement.scrollTop] : [0, 0];
    clearTimeout(heldHeight);
    root.style.minHeight = keepPlace ? root.offsetHeight + "px" : "";
    root.replaceChildren(section);
    try {
      await current.render(section);
    } catch (failure) {
      section.append(window.Vurn.banner(failure, current.id));
    } finally {
      --rendering;
    }
    if (mine !== generation) { section.remove(); return; }
    [scroller.scrollTop, root.parentElement.scrollTop] = place;
    if (keepPlace) heldHeight = setTimeout(() => { root.style.minHeight = ""; }, 2000);
    document.title = "VURN · " + t(current.title);
    if (focused) {
      const again = document.getElementById(focused);
      if (again && again !== document.activeElement) again.focus({preventScroll: true});
    }
  }

  function open(page) {
    if (current.leave) current.leave();
    window.Vurn.closeEditor();
    current = page;
    drawNav();
    render();
    root.focus({preventScroll: true});
  }

  // Changes arrive in bursts; one redraw follows a burst, and a page that
  // holds unsaved input (busy()) keeps it.
  let pending = null;
  window.addEventListener("vurn:changed", (event) => {
    const detail = (event && event.detail) || {};
    if (detail.connection_lost) {
      if (!stopped) { stopped = true; drawBanner(); drawNav(); render(); }
      return;
    }
    if (Object.prototype.hasOwnProperty.call(detail, "window_visible")) {
      if (current.windowVisible) current.windowVisible(Boolean(detail.window_visible));
      return;
    }
    clearTimeout(pending);
    pending = setTimeout(async () => {
      const was = window.Vurn.lang();
      await applyLanguage();
      drawNav();
      pending = null;
      if (was !== window.Vurn.lang() || !typed) render(true);
    }, 150);
  });

  // Pages named in the address fragment open first (#speech).
  const wanted = pages.find((page) => "#" + page.id === window.location.hash);
  if (wanted) current = wanted;
  root.setAttribute("tabindex", "-1");
  applyLanguage().then(() => { drawNav(); render(); });
  window.Vurn.open = (id) => { const page = pages.find((p) => p.id === id); if (page) open(page); };
  window.Vurn.reload = async () => { await applyLanguage(); drawNav(); await render(true); };
  window.Vurn.current = () => current.id;
  // True when no redraw is due or running.
  window.Vurn.settled = () => pending === null && rendering === 0;
})();

// Links leave through the desktop's browser, never in this window.
document.addEventListener("click", (event) => {
  const link = event.target.closest ? event.target.closest("a[href]") : null;
  if (!link) return;
  event.preventDefault();
  window.vurn.invoke("open_external_link", {url: link.href}).catch(() => {});
});
