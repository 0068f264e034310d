// Filling in the property form in a page test the way a user does.

import { fireEvent, screen } from '@testing-library/react';
import { FakeCore } from './fakeCore';
import { newPageLife, stubBlobUrls } from './harness';

/** A signed-in core and a page life over it, with the page calls jsdom lacks stubbed. */
export async function signedInPage(): Promise<FakeCore> {
  window.scrollTo = () => undefined;
  Element.prototype.scrollIntoView = () => undefined;
  stubBlobUrls();
  const core = new FakeCore();
  core.unlocked = true;
  await newPageLife(core);
  return core;
}

/** The text without the isolates that keep numbers in their order. */
export const plain = (text: string | null | undefined) => (text ?? '').replace(/[\u2066-\u2069]/g, '');

export const input = (label: RegExp) => screen.getByLabelText(label) as HTMLInputElement;
export const type = (label: RegExp, value: string) => fireEvent.change(input(label), { target: { value } });

/** A picked file of `size` bytes. */
export function photo(name: string, mime = 'image/jpeg', size = 10): File {
  return new File([new Uint8Array(size)], name, { type: mime });
}

/** Picks `files` through the file picker labelled `label`. */
export function pick(label: string, files: File[]) {
  const picker = screen.getByText(label).closest('label')!.querySelector('input[type=file]') as HTMLInputElement;
  Object.defineProperty(picker, 'files', { value: files, configurable: true });
  fireEvent.change(picker);
}

/** Fills in the fields a new property needs. */
export function fillRequired() {
  fireEvent.change(screen.getByLabelText('نوع العقار'), { target: { value: 'apartment' } });
  type(/^الحي \/ المنطقة/, 'الكرادة');
  type(/^المساحة/, '250 م²');
  type(/^السعر المعلن/, '1.5 مليون');
  type(/^اسم المالك/, 'أبو علي');
  type(/^رقم هاتف المالك/, '07701234567');
}

export const save = () => fireEvent.click(screen.getByRole('button', { name: 'حفظ العقار' }));

/** The names in the attachment lists, in order. */
export const attachedNames = () => [...document.querySelectorAll('.attachment-list li bdi')].map((b) => b.textContent);
