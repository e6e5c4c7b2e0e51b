-- wrk script: POST /v1/events with the bearer token in $T and a distinct
-- Idempotency-Key per request, or the one key in $REPEAT_KEY for every
-- request. Prints how many replies had each status.
local threads = {}
local token = os.getenv("T") or ""
local repeated = os.getenv("REPEAT_KEY")
local body = '{"title":"bench","text":"build finished"}'

function setup(thread)
  thread:set("id", #threads + 1)
  table.insert(threads, thread)
end

function init(args)
  counter = 0
  statuses = {}
end

function request()
  counter = counter + 1
  local key = repeated or string.format("bench-%d-%d", id, counter)
  return wrk.format("POST", "/v1/events", {
    ["Authorization"] = "Bearer " .. token,
    ["Content-Type"] = "application/json",
    ["Idempotency-Key"] = key,
  }, body)
end

function response(status, headers, body)
  statuses[status] = (statuses[status] or 0) + 1
end

function done(summary, latency, requests)
  local totals = {}
  for _, thread in ipairs(threads) do
    local counts = thread:get("statuses")
    for status, n in pairs(counts) do totals[status] = (totals[status] or 0) + n end
  end
  for status, n in pairs(totals) do io.write(string.format("status %d: %d replies\n", status, n)) end
  io.write(string.format("requests/s %.0f, p99 %.2f ms\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(99) / 1000))
end
