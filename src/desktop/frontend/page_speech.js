"use strict";
// Speech: provider and voice settings, voices, sample, output devices,
// connection test, provider keys.
window.Vurn.register({
  id: "speech",
  title: "语音",
  async render(root) {
    const {t, el, call, act, show, statusLine, loadInto, pre} = window.Vurn;
    const status = statusLine();
    status.id = "speech-status";
    root.append(el("h1", {}, t("语音")), status);
    let snapshot;
    try {
      snapshot = await call("get_snapshot", {});
    } catch (text) {
      root.append(el("div", {class: "error"}, text));
      return;
    }
    const speech = (snapshot.settings && snapshot.settings.speech) || {};
    const revision = el("span", {id: "speech-revision"}, show(snapshot.settings_revision));
    const provider = el("select", {id: "speech-provider"},
      ["system", "minimax", "openai"].map((p) => el("option", {value: p}, p === "system" ? t("系统语音") : p)));
    provider.value = show(speech.provider) || "system";
    const voice = el("input", {type: "text", id: "speech-voice", value: show(speech.voice)});
    root.append(el("div", {class: "card"},
      el("div", {class: "row"}, t("设置版本") + ": ", revision),
      el("div", {class: "row"}, t("语音服务") + ": ", provider, t("音色") + ": ", voice),
      el("div", {class: "row"},
        el("button", {class: "primary", id: "speech-save", onclick: () =>
          act(status, "update_settings",
              {patch: {speech: voice.value === show(speech.voice) ? {provider: provider.value} : {provider: provider.value, voice: voice.value}},
               expected_revision: snapshot.settings_revision},
              () => window.Vurn.open("speech"))}, t("保存")),
        el("button", {onclick: () => act(status, "test_connection", {kind: "speech"})}, t("测试连接")))));

    const sample = el("input", {type: "text", size: 40, value: "你好，这是一段试听。"});
    root.append(el("div", {class: "card"}, el("h2", {}, t("试听")),
      el("div", {class: "row"}, sample,
        el("button", {onclick: () => act(status, "submit_sample", {text: sample.value})}, t("试听")))));

    const voices = el("div", {});
    const devices = el("div", {});
    root.append(el("div", {class: "card"}, el("h2", {}, t("音色列表")),
      el("button", {onclick: () => loadInto(voices, "get_available_voices", {refresh: true}, (v, box) => box.append(pre(v)))}, t("刷新")),
      voices));
    root.append(el("div", {class: "card"}, el("h2", {}, t("输出设备")), devices));
    loadInto(voices, "get_available_voices", {}, (v, box) => box.append(pre(v)));
    loadInto(devices, "get_output_devices", {}, (v, box) => box.append(pre(v)));

    root.append(window.Vurn.secretKeys(status, snapshot, ["minimax", "tts_openai"], "speech"));
  },
});
