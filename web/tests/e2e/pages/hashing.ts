// File hashes in a real browser, under whatever script policy the page is
// served with; hashing.spec.mjs calls these through window.__testApi.
import { createHasher, sha256Hashers, sha256OfFile } from "../../../db/hash";
import { blobMd5Base64, md5Hashers } from "../../../sync/model/blobHash";
import { expose, report } from "./report";

const refused: string[] = [];
document.addEventListener("securitypolicyviolation", (e) =>
  refused.push(`${e.effectiveDirective} ${e.blockedURI}`),
);

async function hashFile(size: number) {
  const bytes = new Uint8Array(size).map((_, i) => (i * 31 + 7) & 255);
  const blob = new Blob([bytes]);
  return {
    engines: [(await createHasher(sha256Hashers)).engine, (await createHasher(md5Hashers)).engine],
    sha256: await sha256OfFile(blob),
    md5: await blobMd5Base64(blob),
    refused,
  };
}

expose({ hashFile });
void report(() => ({ ready: true }));
