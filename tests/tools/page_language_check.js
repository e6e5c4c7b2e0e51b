// The texts the window shows that are not in its language ("en" or "zh"),
// and the raw codes it shows (a state or reason such as "pending_summary"
// or "queued" in place of its word). Run in the page as the body of an
// async function with LANGUAGE and CONTENT (the user's own texts: names,
// messages, addresses) set; answers a list of "kind: text".
// What the user or a message wrote is not the page's to translate: message
// texts, source and reminder names, application names, and CONTENT; nor are
// product names and the console command the page gives.
const named = ["Claude Code", "Codex", "Cursor", "OpenAI", "MiniMax", "VURN", "Webhook", "IMAP", "MCP", "OAuth",
               "XOAUTH2", "API Key", "TLS", "IDLE", "ICS", "webcal", "http", "https", "Control", "Command", "Alt",
               "Windows", "English", "中文", "vurn service start"];
const content = ".subject, .body-text, .source-name, .reminder-text, label[for^='app-'], code.command";
const chinese = /[\u3400-\u9fff\u3000-\u303f\uff01-\uff5e]/;
const sentence = /[A-Za-z]{2,}(?:[ ,;:'’()-]+[A-Za-z]{2,}){2,}/;
const code = /\b[a-z]+(?:_[a-z]+)+\b|^[a-z]+$/;
const faults = [];
const walker = document.createTreeWalker(document.querySelector("main"), NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const parent = node.parentElement;
  if (!parent || parent.closest("[hidden], script, style, " + content)) continue;
  let own = node.textContent;
  for (const words of CONTENT) own = own.split(words).join(" ");
  own = own.replace(/[a-z]+:\/\/\S+|\S+@\S+|\S*\/\S+/gi, " ").trim();
  let rest = own;
  for (const name of named) rest = rest.split(name).join(" ");
  const shown = node.textContent.trim();
  if (code.test(own)) faults.push("code: " + shown);
  if (LANGUAGE === "en" && chinese.test(rest)) faults.push("Chinese: " + shown);
  if (LANGUAGE !== "en" && sentence.test(rest)) faults.push("English: " + shown);
}
return faults;
