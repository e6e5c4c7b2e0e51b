// The real desktop shell (window, web view, embedded page, dispatch, client
// state) driven from standard input, for the tests under Xvfb. One JSON
// object a line:
//   {"id": 1, "invoke": "get_snapshot", "args": {}}   calls window.vurn.invoke as the page does
//   {"id": 2, "script": "return document.title;"}     runs the body of an async page function
//   {"id": 3, "events": true}                          the "vurn:changed" details the page got since the last ask
//   {"id": 4, "choose": "title"}                       the native file chooser's JSON text
// and one JSON line an answer: {"id": 1, "ok": value} or {"id": 1, "error": text}.
// "ready" is printed once the page has loaded; the end of input ends the
// program. The set-up reads VURN_SERVICE_DATA_DIR as vurn-desktop does; a
// failed start prints its text on standard error.

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/shell.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"

namespace {

namespace json = vurn::domain::json;
using vurn::platform::webview::InvokeAnswer;

std::mutex output_mutex;

void print_line(const json::Value& line) {
  const std::string text = json::to_text(line) + "\n";
  std::lock_guard lock(output_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void answer(const json::Value& id, const InvokeAnswer& outcome) {
  json::Value line(json::Object{{"id", id}});
  if (outcome.ok) {
    auto value = json::parse(outcome.text);
    line.set("ok", value ? std::move(*value) : json::Value(outcome.text));
  } else {
    line.set("error", json::Value(outcome.text));
  }
  print_line(line);
}

constexpr const char* kListener =
    "window.__driverEvents = [];\n"
    "window.addEventListener('vurn:changed', (event) => window.__driverEvents.push(event.detail));\n";

std::string quoted(const json::Value& value) { return json::to_text(value); }

void handle(vurn::desktop::DesktopApp& app, const std::string& text) {
  auto request = json::parse(text);
  if (!request || !request->is_object()) {
    print_line(json::Value(json::Object{{"error", json::Value("not a JSON object")}}));
    return;
  }
  const json::Value id = request->find("id") ? *request->find("id") : json::Value();
  std::string body;
  if (const json::Value* name = request->find("invoke")) {
    const json::Value* args = request->find("args");
    // The answer as the page sees it: the value, or the rejection's text.
    body = "try { return {ok: await window.vurn.invoke(" + quoted(*name) + ", " + (args ? quoted(*args) : "{}") +
           ")}; } catch (e) { return {error: e && e.message !== undefined ? e.message : String(e)}; }";
    app.shell->evaluate(std::move(body), [id](InvokeAnswer outcome) {
      auto value = outcome.ok ? json::parse(outcome.text) : vurn::Result<json::Value>(vurn::fail(outcome.text));
      json::Value line = value && value->is_object() ? std::move(*value)
                                                      : json::Value(json::Object{{"error", json::Value(outcome.text)}});
      if (!line.find("ok") && !line.find("error")) line.set("ok", json::Value());
      line.set("id", id);
      print_line(line);
    });
    return;
  } else if (const json::Value* script = request->find("script"); script && script->is_string()) {
    body = script->as_string();
  } else if (request->find("events")) {
    body = "const got = window.__driverEvents || []; window.__driverEvents = []; return got;";
  } else if (const json::Value* title = request->find("choose"); title && title->is_string()) {
    auto host = app.host;
    std::thread([host, id, title = title->as_string()] {
      answer(id, InvokeAnswer{true, host->choose_script_dialog(title)});
    }).detach();
    return;
  } else {
    print_line(json::Value(json::Object{{"error", json::Value("unknown request")}, {"id", id}}));
    return;
  }
  app.shell->evaluate(std::move(body), [id](InvokeAnswer outcome) { answer(id, outcome); });
}

void wait_for_page(vurn::desktop::DesktopApp& app, int attempts) {
  app.shell->evaluate("return document.readyState === 'complete' && !!window.vurn;", [&app, attempts](InvokeAnswer got) {
    if (got.ok && got.text == "true") {
      print_line(json::Value("ready"));
      std::thread([&app] {
        std::string line;
        while (std::getline(std::cin, line)) {
          if (!line.empty()) app.shell->post([&app, line] { handle(app, line); });
        }
        app.shell->quit(0);
      }).detach();
      return;
    }
    if (attempts <= 0) {
      print_line(json::Value(json::Object{{"error", json::Value("page did not load")}}));
      app.shell->quit(1);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wait_for_page(app, attempts - 1);
  });
}

}  // namespace

int main() {
  vurn::desktop::RunOptions options;
  options.page_scripts.emplace_back(kListener);
  options.on_started = [](vurn::desktop::DesktopApp& app) { wait_for_page(app, 400); };
  const int status = vurn::desktop::run(options);
  std::fflush(stdout);
  std::_Exit(status);
}
