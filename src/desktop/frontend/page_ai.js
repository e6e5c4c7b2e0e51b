"use strict";
// AI providers: the summary service and its fallback, keys, connection test.
window.Vurn.register({
  id: "ai",
  title: "AI 服务",
  async render(root) {
    const {t, el, call, act, show, statusLine} = window.Vurn;
    const status = statusLine();
    root.append(el("h1", {}, t("AI 服务")), status);
    let snapshot;
    try {
      snapshot = await call("get_snapshot", {});
    } catch (text) {
      root.append(el("div", {class: "error"}, text));
      return;
    }
    const summary = (snapshot.settings && snapshot.settings.summary) || {};
    const input = (key) => el("input", {type: "text", size: 36, value: show(summary[key])});
    const baseUrl = input("base_url");
    const model = input("model");
    const fallbackOn = el("input", {type: "checkbox", checked: Boolean(summary.fallback_enabled)});
    const fallbackUrl = input("fallback_base_url");
    const fallbackModel = input("fallback_model");
    root.append(el("div", {class: "card"}, el("h2", {}, t("摘要服务")),
      el("div", {class: "row"}, "URL", baseUrl, "Model", model),
      el("h2", {}, t("备用服务")),
      el("div", {class: "row"}, fallbackOn, t("启用"), "URL", fallbackUrl, "Model", fallbackModel),
      el("div", {class: "row"}, t("设置版本") + ": ", show(snapshot.settings_revision)),
      el("div", {class: "row"},
        el("button", {class: "primary", onclick: () => act(status, "update_settings", {
          patch: {summary: {base_url: baseUrl.value, model: model.value, fallback_enabled: fallbackOn.checked,
                            fallback_base_url: fallbackUrl.value, fallback_model: fallbackModel.value}},
          expected_revision: snapshot.settings_revision}, () => window.Vurn.open("ai"))}, t("保存")),
        el("button", {onclick: () => act(status, "test_connection", {kind: "summary"})}, t("测试连接")))));

    root.append(window.Vurn.secretKeys(status, snapshot, ["summary", "summary_fallback"], "ai"));
  },
});
