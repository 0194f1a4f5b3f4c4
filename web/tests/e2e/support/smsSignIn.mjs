// Signs a page of the main screen in by SMS code, read back from the stand-in.
export async function signInBySms(page, standIn, phone, name) {
  // A signed-out screen asks by itself; the button is the way when it has not yet.
  const dialog = page.getByRole("dialog", { name: "登录 Tarvik ID" });
  await dialog.waitFor({ timeout: 5000 }).catch(() => {});
  if (!(await dialog.isVisible()))
    await page.getByRole("button", { name: "登录 Tarvik ID" }).click();
  await dialog.getByRole("radio", { name: "手机短信" }).click();
  await dialog.getByLabel("手机号").fill(phone);
  await dialog.getByRole("button", { name: "获取验证码" }).click();
  await dialog.getByRole("button", { name: /秒后重发$/ }).waitFor();
  const code = (await standIn.control("sms"))[`+86${phone}`];
  await dialog.getByLabel("短信验证码").fill(code);
  await dialog.getByRole("button", { name: "登录", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
  await page.getByRole("button", { name: `账户 ${name}` }).waitFor();
}
