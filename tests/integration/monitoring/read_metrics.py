# Reads the agent's metrics page with Prometheus's own text parser (Debian's
# python3-prometheus-client) and prints what it understood as JSON: each family's type and every
# sample with its labels. A page the parser refuses ends with a traceback and a non-zero status.
import json
import sys
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

text = urllib.request.urlopen(sys.argv[1], timeout=20).read().decode("utf-8")
families = {}
samples = []
for family in text_string_to_metric_families(text):
    families[family.name] = family.type
    for sample in family.samples:
        samples.append({"name": sample.name, "labels": sample.labels, "value": sample.value})
print(json.dumps({"families": families, "samples": samples}))
