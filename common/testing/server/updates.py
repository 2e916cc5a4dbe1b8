"""The update catalogue that the update-service client reads: products with
their offered builds and the files to download, under the update URL
(the server URL followed by "/zad").

    GET /zad/catalogue              {"products": {id: [item, ...]}}, newest first
    GET /zad/files/<product>/<id>   the item's file

State member "updates": {product id: [{"id", "name", "text", "version":
[major, minor, patch], "build", "file": content as for "downloads", and
optionally "size" and "sha256" to state other values than the file's own,
"elevate": true when installing needs administrator credentials}]}.

For hostile catalogues an item may also have:
    "filler": N       the file is N zero bytes, made when asked for (a body far
                      larger than the catalogue's "size", without holding it)
    "listed_as": {}   members put over the item's catalogue entry as they are,
                      of any JSON type ("version": "3.2", "build": -1, ...)

and the catalogue itself, state member "catalogue_filler": N, is followed by N
spaces, made piece by piece as they are sent (a catalogue far larger than any
client should read, still sound JSON, without holding it).
"""

import hashlib

PREFIX = "/zad"

DEFAULT_UPDATES = {
    "ruduroviz": [
        {"id": "3.3.0-8100000", "name": "Dovuzor Desktop 3.3.0", "text": "Fixes and improvements",
         "version": [3, 3, 0], "build": 8100000, "file": "exit=0\nprogress=40\n", "elevate": False},
    ],
}


def _content(item):
    if "filler" in item:
        # bytes(n) is allocated zeroed on demand: sending it reads pages that are never stored.
        return bytes(int(item["filler"]))
    return item.get("file", "")


class _Padded:
    """A body of head followed by count spaces; slices are made when asked for."""

    def __init__(self, head, count):
        self.head = head
        self.count = count

    def __len__(self):
        return len(self.head) + self.count

    def __getitem__(self, part):
        start, stop, _ = part.indices(len(self))
        head = self.head[start:stop]
        return head + b" " * max(0, stop - max(start, len(self.head)))


def _body(content, reply_of):
    return reply_of(content).body


def catalogue(state, reply_of, json_reply):
    products = {}
    for product, items in state.get("updates", {}).items():
        listed = []
        for item in items:
            body = _body(_content(item), reply_of)
            if isinstance(body, str):
                body = body.encode("utf-8")
            entry = {
                "id": item["id"], "name": item.get("name", ""), "text": item.get("text", ""),
                "version": item.get("version", [0, 0, 0]), "build": item.get("build", 0),
                "url": "files/%s/%s" % (product, item["id"]),
                "size": item["size"] if "size" in item else len(body),
                "sha256": item["sha256"] if "sha256" in item else hashlib.sha256(body).hexdigest(),
                "elevate": bool(item.get("elevate", False)),
            }
            entry.update(item.get("listed_as", {}))
            listed.append(entry)
        products[product] = listed
    reply = json_reply({"products": products})
    filler = int(state.get("catalogue_filler", 0))
    if filler > 0:
        reply.body = _Padded(reply.body, filler)
    return reply


def file(state, path, reply_of, json_reply):
    parts = path[len(PREFIX + "/files/"):].split("/", 1)
    if len(parts) == 2:
        for item in state.get("updates", {}).get(parts[0], []):
            if item["id"] == parts[1]:
                return reply_of(_content(item))
    return json_reply({"code": 404, "message": "No such update file"}, 404)
