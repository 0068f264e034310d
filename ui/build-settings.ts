// Build settings the pages take from CMakeLists.txt, where each is written once; the
// environment of the build may give another value. A wrong value stops the build.

const CHAT_ADDRESS = /^https:\/\/[A-Za-z0-9][A-Za-z0-9.-]*(:[0-9]+)?\/([A-Za-z0-9._~%-]+\/)*$/;

/** The click-to-chat address before a client's number in the matches dialog's link
 * (QUARN_CHAT_ADDRESS): the environment's value when given, else the one `cmake`
 * declares. Throws unless it is an https address with a host, ending in "/". */
export function chatAddress(cmake: string, environment: string | undefined): string {
  const declared = /set\(QUARN_CHAT_ADDRESS\s+"([^"]*)"\s+CACHE/.exec(cmake)?.[1];
  const address = environment || declared;
  if (!address || !CHAT_ADDRESS.test(address)) throw new Error('QUARN_CHAT_ADDRESS must be an https address ending in /');
  return address;
}
