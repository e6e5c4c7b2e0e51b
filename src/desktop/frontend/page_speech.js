"use strict";
// Speech: the voice service and its voice, speed, pitch and volume, the
// output device, captions, a sample, the provider keys and the connection test.
window.Vurn.register({
  id: "speech",
  title: "语音",
  async render(root) {
    const V = window.Vurn;
    const {t, el, call, act, text, card, statusLine, loadInto, form, list} = V;
    const {status, snapshot} = await V.begin(root, t("语音"), "speech-status");
    if (!snapshot) return;
    if (V.locked(snapshot)) { root.append(V.unlockToSee()); return; }
    const reload = () => V.reload();
    const settings = snapshot.settings || {};
    const speech = settings.speech || {};
    const openai = speech.openai || {};
    const secrets = snapshot.secret_status || {};
    const providers = [["system", t("系统语音（本机，无需密钥）")], ["minimax", "MiniMax"], ["openai", "OpenAI"]];
    const providerName = (id) => (providers.find(([p]) => p === id) || [id, id])[1];
    // The connection test of each service; the system voice has none.
    const testKinds = {minimax: "minimax", openai: "tts_openai"};
    // The key a cloud voice speaks with; the system voice needs none.
    const keyOf = (provider) => V.voiceKey(snapshot, provider);
    const keyMissing = (provider) => Boolean(keyOf(provider)) && !secrets[keyOf(provider)];
    const missingKey = (provider) => (keyOf(provider) === "summary"
      ? t("还没有 AI 摘要服务的密钥，这个声音不能播报。请在“AI 服务”页保存密钥。")
      : t("还没有 {0} 的密钥，这个声音不能播报。请在本页“密钥”中保存密钥。", providerName(provider)));
    const confirmed = V.voiceConfirmed(snapshot);
    root.append(card(t("当前声音"), el("p", {class: "big", id: "speech-current"}, providerName(speech.provider)),
      keyMissing(speech.provider) ? el("p", {class: "field-error", id: "speech-key-missing"}, "⚠ " + missingKey(speech.provider))
        : confirmed ? el("p", {class: "ok"}, "✓ " + t("这个声音已试听确认。"))
        : el("p", {class: "muted"}, t("这个声音还没有试听确认。"))));

    const voiceBox = el("div", {});
    const testButton = el("button", {id: "speech-test", onclick: () => {
      const provider = speechForm.inputs.provider.value;
      // Without its key the test would only fail; the page says why.
      if (keyMissing(provider)) { V.note(status, missingKey(provider)); return; }
      act(status, "test_connection", {kind: testKinds[provider]}, (r) => status.ok(V.said(r) || t("连接正常")));
    }}, t("测试连接"));
    const fields = [
      {key: "provider", label: t("语音服务"), kind: "select", options: providers},
      {key: "speed", label: t("语速"), kind: "number", min: 0.5, max: 2, step: 0.1, required: true},
      {key: "pitch", label: t("声调"), kind: "number", min: -12, max: 12, required: true},
      {key: "volume", label: t("音量"), kind: "number", min: 0, max: 1, step: 0.05, required: true},
      {key: "voice_id", label: t("音色"), kind: "text", maxLength: 256, help: t("MiniMax 的音色；可在下方列表中选择。")},
    ];
    const speechForm = form(fields, speech, [el("button", {class: "primary", id: "speech-save", onclick: () => speechForm.submit("update_settings",
      (v) => {
        // Only what the user changed: a value shown rounded (a volume of
        // 0.85 in the file is shown 0.9) is not written back as shown.
        const patch = {provider: v.provider};
        for (const key of ["speed", "pitch", "volume"]) if (v[key] !== speech[key]) patch[key] = v[key];
        if (v.voice_id !== text(speech.voice_id)) patch.voice_id = v.voice_id;
        return {patch: {speech: patch}, expected_revision: snapshot.settings_revision};
      }, () => {
        // Saved, and said so; a voice without its key cannot speak yet.
        const provider = speechForm.inputs.provider.value;
        if (keyMissing(provider)) V.note(status, t("已保存。{0}", missingKey(provider)));
        return reload();
      }, (info) => (/语速|speed/i.test(info.detail) ? "speed" : /音色/.test(info.detail) ? "voice_id" : /语音服务商/.test(info.detail) ? "provider" : null))},
      t("保存")),
      testButton], "speech-");
    root.append(card(t("声音设置"), speechForm.node, voiceBox));

    const loadVoices = (refresh) => loadInto(voiceBox, "get_available_voices", {refresh}, (value, box) => {
      const voices = list(value, "voices");
      const pick = el("select", {id: "voice-list"}, voices.map((v) => el("option", {value: text(v.id)},
        text(v.name || v.id) + (v.language ? " · " + text(v.language) : ""))));
      pick.value = text(speech.voice_id);
      pick.addEventListener("change", () => { speechForm.inputs.voice_id.value = pick.value; });
      box.append(el("div", {class: "field"}, el("label", {for: "voice-list"}, t("MiniMax 音色列表")), pick),
        el("button", {onclick: () => loadVoices(true)}, t("刷新音色列表")));
    });
    if (speech.provider === "minimax" && secrets.minimax) loadVoices(false);
    else voiceBox.append(el("button", {onclick: () => loadVoices(false)}, t("载入 MiniMax 音色列表")));

    // A sample of the saved voice.
    const sample = form([{key: "text", label: t("试听文本"), kind: "text", required: true, maxLength: 500}],
      {text: t("你好，我是 VURN。以后有消息时，我会这样读给你听。")},
      [el("button", {class: "primary", id: "speech-sample", onclick: () => {
        // The sample speaks with the saved voice: without its key it could only fail.
        if (keyMissing(speech.provider)) { V.note(sample.line, missingKey(speech.provider)); return; }
        sample.submit("submit_sample", (v) => ({text: v.text}), null, null, t("试听已开始"));
      }}, t("试听"))], "sample-");
    root.append(card(t("试听"), sample.node));

    // Output device and captions.
    const outputBox = el("div", {});
    root.append(card(t("声音输出与字幕"), outputBox));
    loadInto(outputBox, "get_output_devices", {}, (devices, box) => {
      const options = [["default", t("系统默认")], ...list(devices, "devices").map((d) =>
        [text(d.id), text(d.name) + (d.is_default ? " (" + t("默认") + ")" : "")])];
      const output = form([
        {key: "output_device", label: t("输出设备"), kind: "select", options},
        {key: "caption_mode", label: t("字幕"), kind: "select", options: [["always", t("总是显示字幕")], ["only", t("只显示字幕，不出声")],
          ["when_muted_or_unavailable", t("静音或无法出声时显示")], ["billing_fallback_only", t("仅在语音额度用尽时显示")], ["off", t("不显示字幕")]]},
        {key: "require_headphones", label: t("只在戴耳机时播报"), kind: "checkbox"},
        {key: "duck_other_audio", label: t("播报时降低其他声音"), kind: "checkbox"},
      ], settings, [el("button", {class: "primary", onclick: () => output.submit("update_settings",
        (v) => ({patch: v, expected_revision: snapshot.settings_revision}), reload)}, t("保存"))]);
      box.append(output.node);
    });

    // OpenAI voice.
    const openaiForm = form([
      {key: "base_url", label: t("服务地址"), kind: "text", required: true, maxLength: 2048},
      {key: "model", label: t("模型"), kind: "text", required: true, maxLength: 200},
      {key: "instructions", label: t("语音风格提示"), kind: "textarea", maxLength: 500, rows: 2},
      {key: "reuse_summary_credentials", label: t("使用 AI 摘要服务的密钥"), kind: "checkbox"},
    ], openai, [el("button", {class: "primary", id: "speech-openai-save", onclick: () => openaiForm.submit("update_settings",
      (v) => ({patch: {speech: {openai: v}}, expected_revision: snapshot.settings_revision}), reload,
      (info) => (/URL|HTTP/.test(info.detail) ? "base_url" : null))}, t("保存"))], "speech-openai-");
    const openaiCard = card("OpenAI " + t("语音"), openaiForm.node);
    const minimaxKeys = V.keys(snapshot, [{name: "minimax", label: t("MiniMax 密钥"), console: true, legacy: true}]);
    const openaiKeys = V.keys(snapshot, [{name: "tts_openai", label: t("OpenAI 语音密钥"), link: "https://platform.openai.com/api-keys"}]);
    root.append(openaiCard, minimaxKeys, openaiKeys);

    // Only what belongs to the chosen service shows: MiniMax's voice, voice
    // list and key; OpenAI's settings and key; the test of a service that has one.
    const shown = (provider) => {
      const voiceField = speechForm.inputs.voice_id.closest(".field");
      voiceField.hidden = voiceBox.hidden = minimaxKeys.hidden = provider !== "minimax";
      openaiCard.hidden = openaiKeys.hidden = provider !== "openai";
      testButton.hidden = !testKinds[provider];
    };
    speechForm.inputs.provider.addEventListener("change", () => {
      const provider = speechForm.inputs.provider.value;
      shown(provider);
      if (provider === "minimax" && !document.getElementById("voice-list")) loadVoices(false);
    });
    shown(speechForm.inputs.provider.value);
  },
});

// The provider keys of a page: each shows whether it is saved and where it
// comes from, and saves or removes it with the revision the snapshot gives.
window.Vurn.keys = (snapshot, slots) => {
  const {t, el, act, card, statusLine, form, text} = window.Vurn;
  const status = (snapshot && snapshot.secret_status) || {};
  const revisions = (snapshot && snapshot.secret_revisions) || {};
  const origins = (snapshot && snapshot.secret_origins) || {};
  // An earlier version's keys can be imported only where one left some.
  const configuration = (snapshot && snapshot.configuration) || {};
  const legacy = Boolean(configuration.legacy_migration && configuration.legacy_migration.available);
  const line = statusLine();
  const box = card(t("密钥"), line);
  const originWords = {missing: t("未设置"), stored: t("已保存在本机"), managed: t("已保存在本机"), process_env: t("来自启动环境"),
                       env_file: t("已保存在本机"), legacy_pending: t("待迁移"), unavailable: t("不可用")};
  for (const slot of slots) {
    const revision = Number.isInteger(revisions[slot.name]) ? revisions[slot.name] : 0;
    // A MiniMax key is bound to the address it is sent to.
    const site = slot.name === "minimax" && snapshot && snapshot.minimax_credentials && snapshot.minimax_credentials.minimax;
    const origin = site && typeof site.destination_origin === "string" ? {expected_origin: site.destination_origin} : {};
    const reload = () => window.Vurn.reload();
    const key = form([{key: "value", label: slot.label, kind: "password", required: true, maxLength: 4096,
      help: status[slot.name] ? "✓ " + t("已设置") + " · " + (originWords[origins[slot.name]] || text(origins[slot.name]))
                              : "✗ " + t("未设置")}], {},
      [el("button", {class: "primary", onclick: () => key.submit("save_secret_revision", (v) => ({name: slot.name, value: v.value, revision, ...origin}), reload)}, t("保存密钥")),
       status[slot.name] ? el("button", {onclick: () => act(line, "remove_secret_revision", {name: slot.name, revision, ...origin}, reload, t("密钥已移除"))}, t("移除密钥")) : null,
       slot.console ? el("button", {onclick: () => act(line, "open_minimax_console", {}, null, t("已在浏览器中打开"))}, t("获取密钥…")) : null,
       slot.legacy && legacy ? el("button", {onclick: () => act(line, "authorize_secret", {name: slot.name}, reload, t("已导入"))}, t("导入旧版本的密钥")) : null,
       slot.link ? el("a", {href: slot.link}, t("获取密钥…")) : null],
      "key-" + slot.name + "-");
    box.append(el("h3", {}, slot.label), key.node);
  }
  return box;
};
