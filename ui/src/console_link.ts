// Where a search hit leads: its page in the AWS S3 web console, and its S3 URI.

export const CONSOLE_ADDRESS = "https://s3.console.aws.amazon.com";

const UNRESERVED = /[A-Za-z0-9\-._~]/;
const utf8 = new TextEncoder();

// Percent-encodes every byte of the UTF-8 form except the unreserved
// characters, so "#", "?", "%", spaces and non-ASCII stay part of the path.
// Unpaired surrogates (possible in parsed JSON) become U+FFFD instead of
// throwing, as encodeURIComponent would.
export function encodeSegment(segment: string): string {
  let out = "";
  for (const character of segment) {
    if (UNRESERVED.test(character)) {
      out += character;
      continue;
    }
    for (const byte of utf8.encode(character)) out += "%" + byte.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}

// Each "/"-separated segment encoded on its own; the separators stay.
export function encodePath(path: string): string {
  return path.split("/").map(encodeSegment).join("/");
}

const isDotSegment = (segment: string) => segment === "." || segment === "..";

// The console's page of an entry: for a bucket record, whose name is its
// bucket, the bucket name appears twice.
//
// A path segment "." or ".." cannot be addressed: browsers fold it away,
// percent-encoded or not, and would open another object's page. Such keys go
// to the console's object page with the key as a query parameter, which is
// never folded; every other key keeps the path form.
export function consoleLink(bucket: string, name: string): string {
  if (`${bucket}/${name}`.split("/").some(isDotSegment)) {
    return `${CONSOLE_ADDRESS}/s3/object/${encodeSegment(bucket)}?prefix=${encodeSegment(name)}`;
  }
  return `${CONSOLE_ADDRESS}/s3/buckets/${encodePath(bucket)}/${encodePath(name)}`;
}

// The form the AWS tools take: the key as it is, not encoded.
export function s3Uri(bucket: string, name: string): string {
  return `s3://${bucket}/${name}`;
}
