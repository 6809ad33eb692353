"""A request to a web panel, as the API tests here make them."""

import http.client
import json


def call(url, method, path, body=None, headers=None, token=None):
    """Sends `body` (a dict or list as JSON, bytes or text as they are) to
    `path` of the panel at `url` (a urllib.parse.SplitResult), with `token`
    as a query parameter when given; returns the status and the answer, read
    as JSON where it is JSON."""
    connection = http.client.HTTPConnection(url.hostname, url.port, timeout=120)
    if token:
        path += ("&" if "?" in path else "?") + "token=" + token
    data = json.dumps(body).encode() if isinstance(body, (dict, list)) else body
    connection.request(method, path, body=data, headers=headers or {})
    response = connection.getresponse()
    text = response.read()
    connection.close()
    try:
        return response.status, json.loads(text)
    except ValueError:
        return response.status, text
