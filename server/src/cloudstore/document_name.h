// Names in the cloud store's protocol: the REST path of a request
// ("/v1/projects/P/databases/D/documents/parent:method") and full document names
// ("projects/P/databases/D/documents/ROOT/cid/TABLE/id"). The store keeps documents by their
// path below "documents/"; the project and database of a request are echoed back in every
// name of its reply, so one store answers whichever project a client was built for.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace haulvane::server::cloudstore {

struct DatabaseName {
  std::string project;
  std::string database;

  // "projects/P/databases/D/documents"
  std::string documentsRoot() const;
};

struct RestTarget {
  DatabaseName database;
  std::string parent;  // document path below "documents/", empty for the root
  std::string method;  // "commit", "batchGet", "runQuery" ...
};

// A document's place: the collection path (odd number of segments) and its id.
struct DocumentKey {
  std::string collection;
  std::string id;

  std::string path() const { return collection + "/" + id; }
};

// Parses the raw request path (still percent-encoded, without the query string); every
// segment is decoded on its own.
Result<RestTarget> parseRestTarget(std::string_view rawPath);

// Parses a full document name of `database`; a name of another project or database, or a
// path that does not name a document, is refused.
Result<DocumentKey> parseDocumentName(const DatabaseName& database, std::string_view name);

std::string documentName(const DatabaseName& database, const DocumentKey& key);

// Checks one segment of a document path: non-empty, at most 1500 bytes, not "." or "..",
// not a reserved "__...__" id.
bool isValidSegment(std::string_view segment);

}  // namespace haulvane::server::cloudstore
