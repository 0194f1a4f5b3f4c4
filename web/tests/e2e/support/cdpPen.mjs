// A pen on the page through the DevTools protocol: press, move and release
// events with the pen's pointer type and a fixed pressure.
export async function cdpPen(page, force = 0.6) {
  const cdp = await page.context().newCDPSession(page);
  return (type, x, y) =>
    cdp.send("Input.dispatchMouseEvent", {
      type,
      x,
      y,
      pointerType: "pen",
      button: "left",
      buttons: type === "mouseReleased" ? 0 : 1,
      force: type === "mouseReleased" ? 0 : force,
      clickCount: type === "mouseMoved" ? 0 : 1,
    });
}
