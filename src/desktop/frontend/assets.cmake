# The files of the embedded front end, as paths under this folder; the page
# addresses them by the same paths. Adding a page file: add it here.
# ui_catalog.js is generated from the language catalogue.
set(vurn_frontend_assets
  index.html
  app.js
  app.css
  texts.js
  ui_catalog.js
  ui.js
  page_home.js
  page_sources.js
  page_mail_accounts.js
  page_mail_review.js
  page_speech.js
  page_ai.js
  page_reminders.js
  page_automation.js
  page_agents.js
  page_presence.js
  page_privacy.js
  page_system.js
)
