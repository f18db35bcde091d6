-- wrk script for every benchmark scenario. The scenario comes from the environment
-- (BENCH_SCENARIO); GET scenarios send one fixed request (wrk's fast static path),
-- POST scenarios pick a prepared request at random so that dates spread over many rows.
--
-- Scenarios: journal_get, journal_post, tracking_post, inbox_post, month_get, mixed.
-- done() prints one machine-readable line "BENCH key=value ..." for bench/run.sh.

local scenario = os.getenv("BENCH_SCENARIO") or "journal_get"
local get_date = os.getenv("BENCH_GET_DATE") or "2024-01-15"
-- Dates spread over this many days from 2015-01-01.
local spread_days = tonumber(os.getenv("BENCH_DATE_SPREAD") or "3650")
-- Statuses that count as answered as designed, e.g. "501" for the month route; when set,
-- every answer's status is checked against them.
local expected_statuses = os.getenv("BENCH_EXPECTED_STATUS") or ""

local json_headers = { ["Content-Type"] = "application/json" }
local base_epoch = 1420070400 -- 2015-01-01T00:00:00Z

local function date_text(day)
  return os.date("!%Y-%m-%d", base_epoch + day * 86400)
end

local function journal_post(day)
  local date = date_text(day)
  local body = '{"date":"' .. date .. '","thankful":["coffee","sunshine"],'
    .. '"looking_forward":["the weekend"],"been_great":["a long walk"],'
    .. '"do_better":["sleep earlier"],"journal":"A quiet day ' .. day .. '."}'
  return wrk.format("POST", "/api/v1/journal/entry/", json_headers, body)
end

local function tracking_post(day)
  local date = date_text(day)
  local body = '{"date":"' .. date .. '","items":['
    .. '{"date":"' .. date .. '","type":"mood","value":"good"},'
    .. '{"date":"' .. date .. '","type":"sleep","value":"7h"},'
    .. '{"date":"' .. date .. '","type":"water","value":"2l"}]}'
  return wrk.format("POST", "/api/v1/tracking/entry", json_headers, body)
end

local function inbox_post(n)
  return wrk.format("POST", "/api/v1/inbox/", json_headers, '{"item":"Call the plumber ' .. n .. '"}')
end

local journal_get_path = "/api/v1/journal/entry/" .. get_date
local month_get_path = "/api/v1/plan/month/entry/2024-01-01"

local threads = {}
local next_id = 0

function setup(thread)
  next_id = next_id + 1
  thread:set("id", next_id)
  table.insert(threads, thread)
end

-- Counts answers whose status is not an expected one (only where response() runs).
unexpected = 0

local allowed = {}
for code in string.gmatch(expected_statuses, "%d+") do
  allowed[tonumber(code)] = true
end

local prepared = nil

local function prepare(builder, count)
  prepared = {}
  for i = 0, count - 1 do
    prepared[#prepared + 1] = builder(i)
  end
end

function init(args)
  math.randomseed(os.time() * 1000 + (id or 0))
  if scenario == "journal_post" then
    prepare(journal_post, spread_days)
  elseif scenario == "tracking_post" then
    prepare(tracking_post, spread_days)
  elseif scenario == "inbox_post" then
    prepare(inbox_post, 1000)
  elseif scenario == "mixed" then
    -- Every route of the scenarios, in equal shares, the POSTs spread over dates.
    prepared = {}
    for i = 0, spread_days - 1 do
      prepared[#prepared + 1] = journal_post(i)
      prepared[#prepared + 1] = tracking_post(i)
      prepared[#prepared + 1] = inbox_post(i)
      prepared[#prepared + 1] = wrk.format("GET", journal_get_path)
      prepared[#prepared + 1] = wrk.format("GET", month_get_path)
    end
  end
end

if scenario == "journal_get" then
  wrk.method = "GET"
  wrk.path = journal_get_path
elseif scenario == "month_get" then
  wrk.method = "GET"
  wrk.path = month_get_path
else
  function request()
    return prepared[math.random(#prepared)]
  end
end

-- Reading every answer costs wrk time, so only the scenarios whose expected status is
-- not a plain success (wrk counts anything >= 400 as an error) look at the status.
if expected_statuses ~= "" then
  function response(status, headers, body)
    if not allowed[status] then
      unexpected = unexpected + 1
    end
  end
end

function done(summary, latency, requests)
  local total_unexpected = 0
  for _, thread in ipairs(threads) do
    total_unexpected = total_unexpected + (thread:get("unexpected") or 0)
  end
  local e = summary.errors
  local seconds = summary.duration / 1e6
  io.write(string.format(
    "BENCH scenario=%s requests=%d seconds=%.3f rps=%.1f mean_us=%d p50_us=%d p90_us=%d p99_us=%d"
      .. " max_us=%d connect=%d read=%d write=%d timeout=%d status=%d unexpected=%d\n",
    scenario, summary.requests, seconds, summary.requests / seconds, latency.mean,
    latency:percentile(50), latency:percentile(90), latency:percentile(99), latency.max,
    e.connect, e.read, e.write, e.timeout, e.status, total_unexpected))
end
