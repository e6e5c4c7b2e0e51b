"use strict";
// Mail review: plan, start, cancel, runs, items, body, reuse, summary enqueue
// and replay, the original mail of a job.
window.Vurn.register({
  id: "mail-review",
  title: "邮件回顾",
  async render(root) {
    const {t, el, act, show, statusLine, loadInto, table, list, pre} = window.Vurn;
    const status = statusLine();
    const reload = () => window.Vurn.open("mail-review");
    root.append(el("h1", {}, t("邮件回顾")), status);
    const source = el("input", {type: "text", placeholder: "source id"});
    const from = el("input", {type: "date"});
    const through = el("input", {type: "date"});
    root.append(el("div", {class: "card"}, el("h2", {}, t("计划回顾")),
      el("div", {class: "row"}, source, from, through,
        el("button", {class: "primary", onclick: () => act(status, "plan_mail_review",
          {source_id: source.value, from: from.value, through: through.value}, reload)}, t("计划回顾")))));
    const runs = el("div", {});
    const items = el("div", {});
    root.append(el("h2", {}, t("回顾记录")), runs, items);
    const openRun = (run) => {
      const id = show(run.id);
      const body = el("div", {});
      const requestId = el("input", {type: "text", placeholder: "request id"});
      items.replaceChildren(el("div", {class: "card"}, el("h2", {}, id),
        el("div", {class: "row"},
          el("button", {onclick: () => act(status, "start_mail_review", {id}, reload)}, t("开始")),
          el("button", {onclick: () => act(status, "cancel_mail_review", {id}, reload)}, t("取消")),
          el("button", {onclick: () => act(status, "reuse_mail_review_results", {id}, reload)}, t("复用结果")),
          el("button", {onclick: () => act(status, "enqueue_mail_review_summary", {id})}, t("朗读摘要")),
          requestId,
          el("button", {onclick: () => act(status, "replay_mail_review_summary", {id, request_id: requestId.value})}, t("重播摘要"))),
        el("div", {id: "review-items"}), body));
      const box = items.querySelector("#review-items");
      loadInto(box, "get_mail_review_items", {id}, (value, into) => {
        into.append(table(["条目", "名称", "内容"], list(value, "items").map((item) =>
          el("tr", {class: "pick", onclick: () => Number.isInteger(item.uid) &&
              loadInto(body, "get_mail_review_body", {id, uid: item.uid}, (v, b) => b.append(pre(v)))},
             el("td", {}, show(item.uid)), el("td", {}, show(item.from || item.sender)),
             el("td", {}, show(item.subject))))));
      });
    };
    loadInto(runs, "get_mail_reviews", {}, (value, box) => {
      box.append(table(["名称", "类型", "时间"], list(value, "runs").map((run) =>
        el("tr", {class: "pick", onclick: () => openRun(run)},
           el("td", {}, show(run.id)), el("td", {}, show(run.state)), el("td", {}, show(run.created_at))))));
    });
    const job = el("input", {type: "text", placeholder: "job id"});
    const event = el("input", {type: "text", placeholder: "event id"});
    const original = el("div", {});
    root.append(el("div", {class: "card"}, el("h2", {}, t("原始邮件")),
      el("div", {class: "row"}, job, event,
        el("button", {onclick: () => loadInto(original, "get_mail_original", {job_id: job.value, event_id: event.value},
                                              (v, b) => b.append(pre(v)))}, t("原始邮件"))), original));
  },
});
