// The XML reader of data preparation. One XPath names the records, one XPath
// per field is evaluated relative to a record; namespace prefixes may be
// registered for both. The file is streamed with libxml2's text reader: at
// every element start the record XPath is tried against what has been read
// so far (the element, its attributes and ancestors, never its content); a
// selected element is read whole, its fields evaluated, and the reader skips
// past it, so a record nested in a record is part of the outer one.
//
// Field values are text: several nodes are joined with '|', TAB, CR and LF
// become blanks; a field XPath that finds nothing is a missing field and
// goes through error correction. A record answered -2 stays current.
//
// The file is opened without network access, entity substitution or DTD
// loading, under libxml2's size and depth limits. Every message of libxml2
// is recorded by handlers that belong to this reader (the thread's own
// handlers are put back after each call) and thrown as ZodException with
// the message once libxml2 has returned: an XPath message at once, a parser
// message (warnings too) when reading reaches the point where the parser
// stopped, after the records before it (a warning: at the end). The reader
// is at its end afterwards. The message is the exception's condition text,
// kept for the process (past 4,096 distinct messages: the dynamic text of
// "Error in XML input").
//
// Ownership: the factory's reader belongs to the caller; field strings stay
// valid until the next `read_line`. Threads: one thread at a time per reader.
#ifndef DAMO_INPUT_XML_H
#define DAMO_INPUT_XML_H

#include "kernel/damo/damo_input.h"

// A reader positioned on the first record. `xpath_fields` has `num_fields`
// entries (an empty one gives an empty field); `xpath_namespaces` has
// `ns_length` entries: prefix, URI, prefix, URI, ... Throws ZodException
// "Cannot instantiate XML input reader" for an empty record XPath, an odd
// namespace list, a missing file or one libxml2 cannot open, and the
// libxml2 message for an XPath that does not compile or a fault before the
// first record.
DamoInput* DamoXmlInput(const char* file, const char* xpath_record, const char* const* xpath_fields,
                        int num_fields, const char* const* xpath_namespaces, int ns_length,
                        ZodReporter* rep);

#endif
