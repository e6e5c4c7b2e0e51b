"use strict";
// AI providers: the summary service and its fallback, their keys, what is
// still missing and the connection test.
window.Vurn.register({
  id: "ai",
  title: "AI 服务",
  async render(root) {
    const V = window.Vurn;
    const {t, el, call, act, text, card, statusLine, form} = V;
    const {status, snapshot} = await V.begin(root, t("AI 服务"));
    if (!snapshot) return;
    if (V.locked(snapshot)) { root.append(V.unlockToSee()); return; }
    const reload = () => V.reload();
    // The service's own words for a passed test, in the page language.
    const testSaid = {
      "Summary provider returned a valid summary with its source ID": t("摘要服务已返回有效摘要及来源 ID"),
      "Fallback summary provider returned a valid summary with its source ID": t("备用摘要服务已返回有效摘要及来源 ID"),
    };
    const summary = (snapshot.settings && snapshot.settings.summary) || {};
    const readiness = snapshot.summary_readiness || {};
    const missingWords = {service: t("服务地址"), model: t("模型"), key: t("API 密钥")};
    // The key is sent only to the address it was saved for.
    const originOf = (url) => { try { return new URL(text(url).trim()).origin; } catch (e) { return null; } };
    const keyOrigin = text(summary.credential_origin).trim();
    const keyElsewhere = keyOrigin !== "" && originOf(summary.base_url) !== keyOrigin;
    const page = this;
    const readyLine = () => (!readiness.ready
      ? el("p", {class: "big", id: "ai-ready"}, "✗ " + t("AI 摘要还不能使用，缺少：{0}",
          (readiness.missing || []).map((m) => missingWords[m] || text(m)).join(t("、"))))
      : keyElsewhere ? el("p", {class: "big", id: "ai-ready"}, "✗ " + t("AI 摘要还不能使用：密钥是为另一个服务地址保存的。请在本页“密钥”中为现在的地址重新保存。"))
      : page.unreachable === text(summary.base_url) ? el("p", {class: "big", id: "ai-ready"}, "✗ " + t("AI 摘要还不能使用：上次测试无法连接这个服务地址。请检查地址和网络后再测试。"))
      : el("p", {class: "ok big", id: "ai-ready"}, "✓ " + t("AI 摘要已可使用。")));
    const readyBox = el("div", {}, readyLine());
    root.append(card(t("摘要状态"), readyBox));
    const urlRule = (v) => (v.trim() !== "" && !/^https?:\/\/[^\s/]+/i.test(v.trim()) ? t("请填写 http:// 或 https:// 开头的地址") : "");
    const summaryForm = form([
      {key: "base_url", label: t("服务地址"), kind: "text", required: true, maxLength: 2048, validate: urlRule,
       help: t("兼容 OpenAI 接口的地址，例如 https://api.openai.com/v1")},
      {key: "model", label: t("模型"), kind: "text", required: true, maxLength: 200},
      {key: "style", label: t("摘要风格"), kind: "select", options: [["concise", t("简洁")], ["standard", t("标准")], ["detailed", t("详细")]]},
      {key: "context_tokens", label: t("上下文预算（tokens）"), kind: "number", min: 4096, max: 262144, required: true},
      {key: "fallback_enabled", label: t("主服务失败时使用备用服务"), kind: "checkbox"},
      {key: "fallback_base_url", label: t("备用服务地址"), kind: "text", maxLength: 2048, validate: urlRule, help: t("留空则使用主服务地址")},
      {key: "fallback_model", label: t("备用模型"), kind: "text", maxLength: 200,
       validate: (v) => (new TextEncoder().encode(v).length > 200 ? t("最多 200 字节") : "")},
      {key: "fallback_reuse_key", label: t("备用服务使用主服务的密钥"), kind: "checkbox"},
    ], summary, [el("button", {class: "primary", id: "ai-save", onclick: () => summaryForm.submit("update_settings",
      (v) => ({patch: {summary: v}, expected_revision: snapshot.settings_revision}), reload,
      (info) => (/回退模型服务地址/.test(info.detail) ? "fallback_base_url" : /回退模型/.test(info.detail) ? "fallback_model"
        : /服务地址/.test(info.detail) ? "base_url" : /上下文/.test(info.detail) ? "context_tokens" : null))}, t("保存")),
      el("button", {id: "ai-test", onclick: () => {
        // The service tests the saved settings: a form with changes is saved first.
        const shown = (v) => (v === null || v === undefined || v === false ? "" : String(v));
        const values = summaryForm.values();
        if (Object.keys(values).some((key) => shown(values[key]) !== shown(summary[key]))) {
          V.quiet();
          summaryForm.line.warn(t("测试使用已保存的设置，表单中的更改还没有保存。请先保存，再测试连接。"));
          return;
        }
        act(status, "test_connection", {kind: "summary"}, (r) => status.ok(testSaid[V.text(r)] || V.said(r) || t("连接正常"))).then((tested) => {
          // The address the last test could not reach is not called ready, until a test reaches it.
          page.unreachable = !tested.ok && V.explain(tested.failure).kind === "server_unreachable" ? text(summary.base_url) : null;
          readyBox.replaceChildren(readyLine());
        });
      }}, t("测试已保存的设置"))],
      "ai-");
    root.append(card(t("摘要服务"), summaryForm.node));
    root.append(V.keys(snapshot, [
      {name: "summary", label: t("摘要服务密钥"), legacy: true, link: "https://platform.openai.com/api-keys"},
      {name: "summary_fallback", label: t("备用服务密钥")},
    ]));
  },
});
