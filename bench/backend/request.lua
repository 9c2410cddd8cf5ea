-- wrk request script: method, path, body and token from the environment.
wrk.method = os.getenv("QM_BENCH_METHOD") or "GET"
wrk.path = os.getenv("QM_BENCH_PATH")
wrk.body = os.getenv("QM_BENCH_BODY")
wrk.headers["apikey"] = os.getenv("QM_BENCH_ANON_KEY")
wrk.headers["Authorization"] = "Bearer " .. os.getenv("QM_BENCH_TOKEN")
local store = os.getenv("QM_BENCH_STORE")
if not store or store == "" then store = "5d000000-0000-4000-8000-000000000001" end
wrk.headers["x-store-context"] = store
-- The side services' own headers (the catalog cache).
wrk.headers["x-auth-token"] = os.getenv("QM_BENCH_TOKEN")
wrk.headers["x-store-id"] = store
local encoding = os.getenv("QM_BENCH_ENCODING")
if encoding and encoding ~= "" then wrk.headers["Accept-Encoding"] = encoding end
wrk.headers["Content-Type"] = "application/json"
local prefer = os.getenv("QM_BENCH_PREFER")
if prefer and prefer ~= "" then wrk.headers["Prefer"] = prefer end

function response(status, headers, body)
  if status >= 400 then
    io.stderr:write("unexpected status " .. status .. ": " .. body .. "\n")
    os.exit(1)
  end
end
