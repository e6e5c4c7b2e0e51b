"use strict";
// Reminders: plans and reminders, one new reminder, reminders from a text
// (preview, then the batch), editing a plan and its actions.
window.Vurn.register({
  id: "reminders",
  title: "提醒",
  async render(root) {
    const {t, el, act, show, statusLine, loadInto, table, list, pre, parseJson} = window.Vurn;
    const status = statusLine();
    const reload = () => window.Vurn.open("reminders");
    root.append(el("h1", {}, t("提醒")), status);
    const text = el("input", {type: "text", size: 30});
    const at = el("input", {type: "datetime-local"});
    root.append(el("div", {class: "card"}, el("h2", {}, t("新建提醒")),
      el("div", {class: "row"}, text, at,
        el("button", {class: "primary", onclick: () => {
          const ms = new Date(at.value).getTime();
          if (!Number.isFinite(ms)) return;
          act(status, "create_reminder", {text: text.value, at: ms}, reload);
        }}, t("创建")))));

    const free = el("textarea", {});
    const clarification = el("input", {type: "text", placeholder: t("说明")});
    const zone = el("input", {type: "text", value: Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC"});
    const proposal = el("div", {});
    let batchId = "";
    root.append(el("div", {class: "card"}, el("h2", {}, t("从文本生成")), free,
      el("div", {class: "row"}, clarification, t("时区"), zone,
        el("button", {onclick: () => {
          batchId = batchId || (crypto.randomUUID ? crypto.randomUUID() : String(Date.now()));
          act(status, "preview_reminders_from_text",
              {text: free.value, clarification: clarification.value, timezone: zone.value, batch_id: batchId},
              (batch) => {
                const edit = el("textarea", {});
                edit.value = JSON.stringify(batch && batch.batch !== undefined ? batch.batch : batch, null, 2);
                const parsed = () => parseJson(edit.value);
                proposal.replaceChildren(edit, el("div", {class: "row"},
                  el("button", {onclick: () => { const p = parsed(); if (p.error) { status.fail(p.error); return; }
                    act(status, "preview_reminder_batch", {batch: p.value}, (v) => proposal.append(pre(v))); }}, t("预览")),
                  el("button", {class: "primary", onclick: () => { const p = parsed(); if (p.error) { status.fail(p.error); return; }
                    act(status, "create_reminder_batch", {batch: p.value}, () => { batchId = ""; reload(); }); }}, t("创建这批提醒"))));
              });
        }}, t("预览"))), proposal));

    const plans = el("div", {});
    const editor = el("div", {});
    root.append(el("h2", {}, t("提醒计划")), plans, editor);
    loadInto(plans, "get_reminder_plans", {}, (value, box) => {
      box.append(table(["名称", "类型", "内容"], list(value, "plans").map((plan) =>
        el("tr", {class: "pick", onclick: () => {
          const body = el("textarea", {});
          body.value = JSON.stringify(plan, null, 2);
          const action = el("select", {}, ["pause", "resume", "delete"].map((a) => el("option", {value: a}, a)));
          editor.replaceChildren(el("div", {class: "card"}, el("h2", {}, t("编辑计划")), body,
            el("div", {class: "row"},
              el("button", {class: "primary", onclick: () => { const p = parseJson(body.value); if (p.error) { status.fail(p.error); return; }
                act(status, "update_reminder_plan", {id: show(plan.id), plan: p.value,
                    revision: Number.isInteger(plan.revision) ? plan.revision : 0}, reload); }}, t("保存")),
              action,
              el("button", {onclick: () => act(status, "reminder_plan_action", {id: show(plan.id), action: action.value}, reload)}, t("确定")))));
        }}, el("td", {}, show(plan.id)), el("td", {}, show(plan.state || plan.kind)), el("td", {}, show(plan.text || plan.title))))));
    });
    const reminders = el("div", {});
    root.append(el("h2", {}, t("提醒")), reminders);
    loadInto(reminders, "get_reminders", {offset: 0, limit: 50}, (value, box) => {
      box.append(table(["时间", "内容"], list(value, "items").map((r) =>
        el("tr", {}, el("td", {}, show(r.at)), el("td", {}, show(r.text))))));
    });
  },
});
