# The files of the embedded front end, as paths under this folder; the page
# addresses them by the same paths. Adding a page file: add it here.
set(vurn_frontend_assets
  index.html
  app.js
  app.css
)
