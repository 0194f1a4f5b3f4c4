// The RGBA pixels of a box of the page's screen, as a screenshot shows them,
// decoded in the page.
export async function screenPixels(page, clip) {
  const shot = await page.screenshot({ clip });
  return page.evaluate(async (b64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${b64}`;
    await image.decode();
    const canvas = new OffscreenCanvas(image.width, image.height);
    const g = canvas.getContext("2d");
    g.drawImage(image, 0, 0);
    return { width: image.width, data: [...g.getImageData(0, 0, image.width, image.height).data] };
  }, shot.toString("base64"));
}

/** How many pixels are dark (their channels summing below 300). */
export function darkPixels({ data }) {
  let dark = 0;
  for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] < 300) dark++;
  return dark;
}
