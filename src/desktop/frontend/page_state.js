"use strict";
// State: presence, player and mute, the message list, the history lock and
// the reminder-time picker.
window.Vurn.register({
  id: "state",
  title: "状态",
  async render(root) {
    const {t, el, call, act, show, statusLine, loadInto, table, list, pre} = window.Vurn;
    const status = statusLine();
    root.append(el("h1", {}, t("状态")), status);
    const head = el("div", {class: "card"});
    root.append(head);
    let snapshot;
    try {
      snapshot = await call("get_snapshot", {});
    } catch (text) {
      head.append(el("div", {class: "error", id: "snapshot-error"}, text));
      return;
    }
    const presence = snapshot.presence || {};
    const playback = snapshot.playback || {};
    const muted = Boolean(snapshot.settings && snapshot.settings.muted) || Boolean(playback.muted);
    head.append(
      el("div", {class: "row"}, el("strong", {}, t("在场状态") + ": "), show(presence.state)),
      el("div", {class: "row"}, el("strong", {}, t("播放") + ": "),
         playback.paused ? "paused" : "playing", " · ", show(playback.job_id)),
      el("div", {class: "row"}, el("strong", {}, t("设置版本") + ": "),
         el("span", {id: "settings-revision"}, show(snapshot.settings_revision))),
      el("div", {class: "row"},
         el("button", {id: "mute", onclick: () => act(status, "set_muted", {muted: !muted},
                                                      () => window.Vurn.open("state"))},
            muted ? t("取消静音") : t("静音")),
         el("button", {onclick: () => act(status, "player_action", {action: "skip"})}, t("跳过")),
         el("button", {onclick: () => act(status, "check_and_speak", {})}, t("检查并播报"))));

    const speech = el("input", {type: "text", id: "speech-text", size: 40});
    head.append(el("div", {class: "row"}, el("strong", {}, t("朗读文本") + ": "), speech,
      el("button", {id: "speak", onclick: () => act(status, "submit_speech", {text: speech.value})},
         t("朗读"))));

    const picker = snapshot.caption_time_picker;
    if (Array.isArray(picker) && picker.length === 2) {
      const when = el("input", {type: "datetime-local", id: "picker-time"});
      const action = (suffix) => ({id: String(picker[0]), action: "caption-time:" + picker[1] + ":" + suffix});
      root.append(el("div", {class: "card"}, el("h2", {}, t("选择提醒时间")),
        el("div", {class: "row"}, when,
          el("button", {class: "primary", onclick: () => {
            const ms = new Date(when.value).getTime();
            if (!Number.isFinite(ms)) return;
            act(status, "job_action", action(String(ms)));
          }}, t("确定")),
          el("button", {onclick: () => act(status, "job_action", action("cancel"))}, t("取消")))));
    }

    const lock = snapshot.history_lock || {};
    const password = el("input", {type: "password", id: "history-password"});
    const relock = () => window.Vurn.open("state");
    root.append(el("div", {class: "card"}, el("h2", {}, t("历史锁")),
      el("div", {class: "row"}, lock.locked ? t("已锁定") : t("未锁定")),
      lock.locked
        ? el("div", {class: "row"}, password,
             el("button", {onclick: () => act(status, "unlock_history", {password: password.value}, relock)}, t("解锁")),
             el("button", {onclick: () => act(status, "unlock_history_face", {}, relock)}, t("人脸解锁")))
        : el("div", {class: "row"},
             el("button", {onclick: () => act(status, "lock_history", {}, relock)}, t("锁定")))));

    root.append(el("h2", {}, t("消息")));
    const messages = el("div", {id: "messages"});
    const detail = el("div", {id: "message-detail"});
    root.append(messages, detail);
    let cursor = null;
    const showDetail = (id) => loadInto(detail, "get_message_detail", {id}, (value, box) => {
      box.append(el("div", {class: "card"}, el("h2", {}, t("详情")), pre(value),
        el("button", {onclick: () => loadInto(box, "get_message_text",
          {id, offset: 0, revision: Number.isInteger(value && value.revision) ? value.revision : 0},
          (text, inner) => inner.append(el("div", {class: "card"}, el("h2", {}, t("全文")), pre(text))))},
          t("全文"))));
    });
    const page = (query) => loadInto(messages, "get_messages", {query}, (value, box) => {
      const items = list(value, "items");
      box.append(table(["时间", "名称", "标题", "内容"], items.map((m) =>
        el("tr", {class: "pick", onclick: () => showDetail(String(m.id))},
           el("td", {}, Number.isInteger(m.created_at) ? new Date(m.created_at).toLocaleString() : show(m.created_at)),
           el("td", {}, show(m.source_name || m.source_id)),
           el("td", {class: "subject"}, show(m.title)),
           el("td", {class: "subject"}, show(m.text))))));
      cursor = value && Array.isArray(value.next) ? value.next : null;
      if (cursor !== null) {
        box.append(el("button", {onclick: () => page({before: cursor})}, t("下一页")));
      }
    });
    await page({});
  },
});
