// A pointer event made again for another target, or as another pointer.
// The copy keeps its source's time: samples are ordered by it, and a copy
// stamped when it is made would land after moves that happened before it
// (WebKit stamps events with the hardware time). WebKit's event constructor
// also drops the tilt, so the tilt is set on the copy itself.

export function copyPointerEvent(
  source: PointerEvent,
  type: string = source.type,
  init: PointerEventInit = {},
): PointerEvent {
  const extra = source as PointerEvent & { altitudeAngle?: number; azimuthAngle?: number };
  const event = new PointerEvent(type, {
    bubbles: source.bubbles,
    cancelable: source.cancelable,
    composed: source.composed,
    view: source.view,
    detail: source.detail,
    pointerId: source.pointerId,
    pointerType: source.pointerType,
    isPrimary: source.isPrimary,
    width: source.width,
    height: source.height,
    pressure: source.pressure,
    tangentialPressure: source.tangentialPressure,
    twist: source.twist,
    ...(extra.altitudeAngle !== undefined ? { altitudeAngle: extra.altitudeAngle } : {}),
    ...(extra.azimuthAngle !== undefined ? { azimuthAngle: extra.azimuthAngle } : {}),
    button: source.button,
    buttons: source.buttons,
    clientX: source.clientX,
    clientY: source.clientY,
    screenX: source.screenX,
    screenY: source.screenY,
    movementX: source.movementX,
    movementY: source.movementY,
    relatedTarget: source.relatedTarget,
    ctrlKey: source.ctrlKey,
    shiftKey: source.shiftKey,
    altKey: source.altKey,
    metaKey: source.metaKey,
    ...init,
  } as PointerEventInit);
  Object.defineProperties(event, {
    timeStamp: { value: source.timeStamp },
    tiltX: { value: init.tiltX ?? source.tiltX },
    tiltY: { value: init.tiltY ?? source.tiltY },
  });
  return event;
}
