// A small picture of a photo the page holds, for a preview in a list: the engine
// decodes it at the small size, and the decoded photo is let go at once, so that a
// 48 × 48 preview of a camera photo does not keep its 96 MB of pixels.

/** The width of the small picture: the card's, twice the preview's size and more. */
export const SMALL_PICTURE_WIDTH = 480;

// One photo decoded at a time: each holds its whole decode for a moment.
let turn: Promise<unknown> = Promise.resolve();

async function make(file: Blob): Promise<Blob | null> {
  if (typeof createImageBitmap !== 'function') return null;
  let bitmap: ImageBitmap;
  try {
    // The height follows from the photo's own proportions; decoded upright.
    bitmap = await createImageBitmap(file, { resizeWidth: SMALL_PICTURE_WIDTH, resizeQuality: 'medium', imageOrientation: 'from-image' });
  } catch {
    return null;
  }
  const canvas = document.createElement('canvas');
  try {
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.drawImage(bitmap, 0, 0);
  } finally {
    bitmap.close();
  }
  const small = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.8));
  canvas.width = canvas.height = 0;
  return small;
}

/** A JPEG of the picture in `file` SMALL_PICTURE_WIDTH pixels wide, made after any
 * other still being made; null when the engine cannot decode the file or draw it. */
export function smallPicture(file: Blob): Promise<Blob | null> {
  const made = turn.then(() => make(file));
  turn = made.catch(() => null);
  return made.catch(() => null);
}
