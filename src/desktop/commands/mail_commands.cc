#include "desktop/commands/forward_request.h"

namespace vurn::desktop::commands {

namespace {

Result<ForwardRequest> get_mail_original(const CommandArgs& a) {
  return RequestBuilder()
      .member("job_id", a.text("job_id"))
      .member("event_id", a.text("event_id"))
      .build("get_mail_original");
}
Result<ForwardRequest> get_mail_reviews(const CommandArgs&) {
  return RequestBuilder().build("get_mail_reviews");
}
Result<ForwardRequest> plan_mail_review(const CommandArgs& a) {
  return RequestBuilder()
      .member("source_id", a.text("source_id"))
      .member("from", a.text("from"))
      .member("through", a.text("through"))
      .build("plan_mail_review");
}
Result<ForwardRequest> start_mail_review(const CommandArgs& a) {
  return RequestBuilder().member("id", a.text("id")).build("start_mail_review");
}
Result<ForwardRequest> cancel_mail_review(const CommandArgs& a) {
  return RequestBuilder().member("id", a.text("id")).build("cancel_mail_review");
}
Result<ForwardRequest> get_mail_review_items(const CommandArgs& a) {
  return RequestBuilder()
      .member("id", a.text("id"))
      .member("before", optional_unsigned32(a, "before"))
      .member("category", a.optional_text("category"))
      .build("get_mail_review_items");
}
Result<ForwardRequest> get_mail_review_body(const CommandArgs& a) {
  return RequestBuilder()
      .member("id", a.text("id"))
      .member("uid", unsigned32(a, "uid"))
      .build("get_mail_review_body");
}
Result<ForwardRequest> reuse_mail_review_results(const CommandArgs& a) {
  return RequestBuilder().member("id", a.text("id")).build("reuse_mail_review_results");
}
Result<ForwardRequest> enqueue_mail_review_summary(const CommandArgs& a) {
  return RequestBuilder().member("id", a.text("id")).build("enqueue_mail_review_summary");
}
Result<ForwardRequest> replay_mail_review_summary(const CommandArgs& a) {
  return RequestBuilder()
      .member("id", a.text("id"))
      .member("request_id", a.text("request_id"))
      .build("replay_mail_review_summary");
}
// The draft goes out normalised; a save's expected revision is its
// `revision`, which the shared control call reads from the params.
Result<ForwardRequest> mail_setup(const CommandArgs& a) {
  return RequestBuilder()
      .member("draft", source(a, "draft"))
      .member("password", a.text("password"))
      .member("save", a.boolean("save"))
      .build("mail_setup");
}

constexpr ForwardCommand kCommands[] = {
    forwarded<get_mail_original>("get_mail_original"),
    forwarded<get_mail_reviews>("get_mail_reviews"),
    forwarded<plan_mail_review>("plan_mail_review"),
    forwarded<start_mail_review>("start_mail_review"),
    forwarded<cancel_mail_review>("cancel_mail_review"),
    forwarded<get_mail_review_items>("get_mail_review_items"),
    forwarded<get_mail_review_body>("get_mail_review_body"),
    forwarded<reuse_mail_review_results>("reuse_mail_review_results"),
    forwarded<enqueue_mail_review_summary>("enqueue_mail_review_summary"),
    forwarded<replay_mail_review_summary>("replay_mail_review_summary"),
    forwarded<mail_setup>("mail_setup"),
};

}  // namespace

std::span<const ForwardCommand> mail_commands() { return kCommands; }

}  // namespace vurn::desktop::commands
