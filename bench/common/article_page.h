#pragma once

// A long article page for the capture benchmarks: 1280 pixels wide whatever the window, as tall
// as the number after "#" in its address (paragraphs, headings, a sticky header, gradients and
// shadowed boxes), so that every benchmark measures the same page.

inline constexpr const char* kArticlePage = R"PAGE(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Article</title><style>
body{margin:0;font-family:serif;background:#fdfdf8}
header{position:sticky;top:0;height:60px;background:linear-gradient(90deg,#234,#468);color:#fff;
  font:bold 28px sans-serif;padding:10px 20px;z-index:2}
#wrap{overflow:hidden;width:1280px}
main{width:1000px;margin:0 auto;padding:20px}
h2{font:bold 26px sans-serif;color:#335;border-bottom:3px solid #c84}
p{font-size:17px;line-height:1.5;text-align:justify}
.box{display:inline-block;width:180px;height:120px;margin:8px;border-radius:12px;
  box-shadow:2px 3px 6px #888}
.grad{height:140px;background:linear-gradient(135deg,#f80,#08f 60%,#4c4);margin:16px 0}
</style></head><body><header>Vistrel article</header><div id="wrap"><main id="m"></main></div>
<script>
const target = +location.hash.slice(1);
const words = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor " +
  "incididunt ut labore et dolore magna aliqua enim ad minim veniam quis nostrud exercitation " +
  "ullamco laboris nisi aliquip ex ea commodo consequat").split(" ");
let seed = 7;
function rnd(n) { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % n; }
const m = document.getElementById('m'), wrap = document.getElementById('wrap');
let section = 0;
while (document.documentElement.scrollHeight < target + 200) {
  let html = `<h2>Section ${++section}</h2>`;
  for (let k = 0; k < 3; k++) {
    const s = [];
    for (let i = 0; i < 120; i++) s.push(words[rnd(words.length)]);
    html += `<p>${s.join(" ")}.</p>`;
  }
  html += `<div class="grad"></div><div>`;
  for (let b = 0; b < 5; b++)
    html += `<span class="box" style="background:hsl(${rnd(360)},70%,60%)"></span>`;
  m.insertAdjacentHTML('beforeend', html + `</div>`);
}
wrap.style.height = (target - 80) + "px";
</script></body></html>
)PAGE";
