// Numbers with separators keep their left-to-right order inside right-to-left text:
// phone numbers, day/month/year dates, grouped amounts and times.

import type { ReactNode } from 'react';

const DIGIT = '[0-9\\u0660-\\u0669\\u06f0-\\u06f9]';
const SEP = '[-,.:/ ]';
// "+" and digits with any separated groups, or digits with at least one such group.
const NUMBER = new RegExp(`\\+${DIGIT}+(?:${SEP}${DIGIT}+)*|${DIGIT}+(?:${SEP}${DIGIT}+)+`, 'g');

const LRI = '\u2066';
const PDI = '\u2069';

// True when the text before `index` leaves a left-to-right isolate open.
function insideIsolate(text: string, index: number): boolean {
  const before = text.slice(0, index);
  return before.lastIndexOf(LRI) > before.lastIndexOf(PDI);
}

/** The text unchanged when it holds no number with separators, else a list of pieces
 * in which each such number is a left-to-right isolate (a <bdi dir="ltr">). Numbers
 * that already stand inside U+2066 … U+2069 are left as they are. */
export function isolateNumbers(text: string): ReactNode {
  const pieces: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(NUMBER)) {
    const start = match.index;
    if (insideIsolate(text, start)) continue;
    if (start > last) pieces.push(text.slice(last, start));
    pieces.push(
      <bdi dir="ltr" key={start}>
        {match[0]}
      </bdi>,
    );
    last = start + match[0].length;
  }
  if (pieces.length === 0) return text;
  if (last < text.length) pieces.push(text.slice(last));
  return pieces;
}

/** isolateNumbers of a text; any other content (elements, lists, nothing) unchanged. */
export function isolateNumbersIn(content: ReactNode): ReactNode {
  return typeof content === 'string' ? isolateNumbers(content) : content;
}
