// The stand-in's slider captcha in the provider SDK's shape: a popup with a
// slider; sliding to the end hands a verification parameter naming the scene
// to the page's callback, which the stand-in's send route checks.
(() => {
  window.initAliyunCaptcha = (options) => {
    const config = window.AliyunCaptchaConfig || {};
    const host = document.querySelector(options.element);
    if (!host) throw new Error("captcha element missing");
    const popup = document.createElement("div");
    popup.setAttribute("role", "dialog");
    popup.setAttribute("aria-label", "滑块验证");
    popup.style.cssText =
      "position:fixed;left:50%;top:40%;transform:translate(-50%,-50%);z-index:2147483647;" +
      "background:#fff;color:#000;padding:16px;border:1px solid #888;";
    const slider = document.createElement("input");
    slider.type = "range";
    slider.min = "0";
    slider.max = "100";
    slider.value = "0";
    slider.setAttribute("aria-label", "拖动滑块完成验证");
    slider.style.width = `${options.slideStyle.width}px`;
    slider.style.height = `${options.slideStyle.height}px`;
    const note = document.createElement("p");
    note.setAttribute("role", "status");
    const close = document.createElement("button");
    close.type = "button";
    close.textContent = "关闭验证";
    close.onclick = () => {
      popup.remove();
      options.onClose?.();
    };
    let tries = 0;
    slider.addEventListener("change", async () => {
      if (slider.value !== "100") return;
      tries += 1;
      const param = JSON.stringify({
        sceneId: options.SceneId,
        prefix: config.prefix,
        region: config.region,
        try: tries,
      });
      const result = await options.captchaVerifyCallback(param);
      if (result.captchaResult) {
        note.textContent = "验证通过";
        options.onBizResultCallback(result.bizResult !== false);
      } else {
        note.textContent = "验证失败，请重试";
        slider.value = "0";
      }
    });
    popup.append(slider, note, close);
    if (options.immediate) host.append(popup);
    else
      document.querySelector(options.button)?.addEventListener("click", () => host.append(popup));
  };
})();
