#!/usr/bin/env bash
# The monitoring files of deploy/ as Prometheus reads them: the scrape configuration passes
# promtool, and every query of the Grafana dashboard is valid PromQL (checked as a recording
# rule, with the dashboard's variables filled in).
#   check_deploy.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
if ! command -v promtool >/dev/null; then
  echo "promtool is missing: scripts/deps.sh installs the prometheus package." >&2
  exit 77
fi
mkdir -p "$work"
promtool check config "$src/deploy/prometheus.yml"
python3 - "$src/deploy/grafana-dashboard.json" "$work/dashboard-rules.yml" <<'PY'
import json, sys
dashboard = json.load(open(sys.argv[1]))
exprs = [t["expr"] for p in dashboard["panels"] for t in p["targets"]]
assert exprs, "the dashboard has no queries"
with open(sys.argv[2], "w") as out:
    out.write("groups:\n  - name: dashboard\n    rules:\n")
    for i, expr in enumerate(exprs):
        expr = expr.replace("$__rate_interval", "1m").replace("$instance", ".*")
        assert "kovo_" in expr, expr
        out.write(f"      - record: dashboard:query{i}\n        expr: {json.dumps(expr)}\n")
PY
promtool check rules "$work/dashboard-rules.yml"
