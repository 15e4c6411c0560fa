#!/usr/bin/python3
"""Signs S3 requests with botocore, as an independent reference for our signer.

Reads one JSON request per line on stdin:
  {"method": "GET", "url": "https://host[:port]/encoded/path",
   "params": [["name", "value"], ...],          # not encoded
   "access_key": "...", "secret_key": "...", "token": null or "...",
   "region": "us-east-1", "timestamp": "20261215T131826Z"}
and prints, per line, the Authorization header botocore computes for it.
Run with Debian's /usr/bin/python3 (python3-botocore).
"""
import datetime
import json
import sys

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


class _FixedClock:
    """Stands in for the datetime module inside botocore.auth."""

    def __init__(self, when):
        self._when = when
        self.timedelta = datetime.timedelta

    @property
    def datetime(self):
        when = self._when

        class _Fixed(datetime.datetime):
            @classmethod
            def utcnow(cls):
                return when

        return _Fixed


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        request_json = json.loads(line)
        when = datetime.datetime.strptime(request_json["timestamp"], "%Y%m%dT%H%M%SZ")
        botocore.auth.datetime = _FixedClock(when)
        request = AWSRequest(method=request_json["method"], url=request_json["url"], data=b"",
                             params=[tuple(p) for p in request_json["params"]])
        credentials = Credentials(request_json["access_key"], request_json["secret_key"], request_json.get("token"))
        botocore.auth.S3SigV4Auth(credentials, "s3", request_json["region"]).add_auth(request)
        print(request.headers["Authorization"], flush=True)


if __name__ == "__main__":
    main()
