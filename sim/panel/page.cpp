// SPDX-License-Identifier: MIT
// The page: the instrument's front panel as it stands on the bench (display, annunciators, source,
// keys), the status byte, the other devices, the bus traffic and a chart of the readings. Its
// script is small and its own, and so is the chart: the page loads nothing from anywhere else.
#include "sim/panel/page_server.h"

namespace sim::panel {

// Holds the whole page as one raw string, which the first )PAGE" in the text would end. Its script
// keeps one request to /events open, cuts the stream at blank lines and hands each block's JSON to
// event(), which refreshes the panel, devices and traffic and adds the readings to pts, capped at
// the newest 5000. The drawn flag folds a burst of events into one chart redraw per animation
// frame. When the stream ends or fails, follow() waits a second and asks again, with pts kept.
// Keys and downloads go through ask() too, since a plain link could not carry the X-Panel-Key
// header.
const char kPage[] = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>picoammeter - simulated bench</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body{margin:0;background:#1b1d21;color:#c9ccd1;font:14px/1.35 system-ui,sans-serif}
header{display:flex;align-items:center;gap:12px;padding:8px 16px;background:#111316;border-bottom:1px solid #2c2f35}
header b{font-size:15px;color:#e4e6ea}#link{margin-left:auto;font-size:12px}#link.up{color:#5fd35f}#link.down{color:#ff8c5a}
main{display:grid;grid-template-columns:minmax(640px,1fr) minmax(360px,520px);gap:14px;padding:14px}
.box{background:#24272c;border:1px solid #34373d;border-radius:8px;padding:10px 12px}
h2{margin:0 0 8px;font-size:12px;letter-spacing:.08em;text-transform:uppercase;color:#8d939c}
.instr{background:linear-gradient(#3a3d42,#2b2e33);border:1px solid #4a4d53;border-radius:10px;padding:14px 16px;box-shadow:0 3px 10px #0008}
.brand{display:flex;justify-content:space-between;font-size:12px;color:#aab0b8;letter-spacing:.06em;margin-bottom:8px}
.row{display:flex;gap:14px;align-items:stretch}
.disp{flex:1;background:#050807;border:2px solid #15191a;border-radius:6px;padding:10px 14px;box-shadow:inset 0 0 14px #000}
.digits{font:700 56px/1 "DejaVu Sans Mono",ui-monospace,monospace;color:#39ff7a;text-shadow:0 0 10px #20c85a88;letter-spacing:.02em;white-space:nowrap}
.digits .u{font-size:34px;margin-left:10px}.digits.dim{opacity:.45}.digits.off{opacity:0}
.sub{display:flex;gap:16px;color:#1fa653;font:13px ui-monospace,monospace;margin-top:6px}
.ann{display:flex;flex-wrap:wrap;gap:6px;margin-top:8px}
.ann span{font:600 11px ui-monospace,monospace;padding:2px 6px;border-radius:3px;color:#4d3f22;background:#1c1a14;border:1px solid #2c2718}
.ann span.on{color:#ffb000;border-color:#6a4a00;text-shadow:0 0 6px #ffb00088}
.src{width:210px;background:#050807;border:2px solid #15191a;border-radius:6px;padding:10px 12px;box-shadow:inset 0 0 14px #000}
.src .v{font:700 30px/1.1 ui-monospace,monospace;color:#ffb000;text-shadow:0 0 8px #ffb00066}
.src .s{font:600 13px ui-monospace,monospace;color:#c98b00;margin-top:4px}.src .s.op{color:#ff5a3a}
.keys{display:flex;flex-wrap:wrap;gap:8px;margin-top:12px;align-items:center}
button{font:600 12px system-ui,sans-serif;color:#e8eaed;background:linear-gradient(#5a5e65,#43464c);border:1px solid #1c1e21;border-radius:5px;padding:7px 11px;cursor:pointer;box-shadow:0 2px 0 #15171a}
button:active{transform:translateY(1px);box-shadow:none}button.red{background:linear-gradient(#9c3b30,#7a2a22)}button.blue{background:linear-gradient(#38608f,#284a72)}
.said{font:12px ui-monospace,monospace;color:#9aa;min-height:16px;margin-top:8px}
.stb{display:flex;gap:4px;margin-top:10px;align-items:center;font:12px ui-monospace,monospace}
.stb i{font-style:normal;display:inline-block;width:44px;text-align:center;padding:2px 0;border-radius:3px;background:#1c1e22;color:#555b63;border:1px solid #30333a}
.stb i.on{background:#2d2510;color:#ffb000;border-color:#6a4a00}
.reply{font:13px ui-monospace,monospace;color:#9fe6b4;margin-top:8px}
svg{width:100%;height:230px;display:block;background:#0c0e10;border-radius:6px}
.dl{display:flex;gap:14px;margin-top:6px;font-size:13px}a{color:#7fb3ff}
#calls{font:12px/1.4 ui-monospace,monospace;height:540px;overflow:auto;background:#0c0e10;border-radius:6px;padding:6px 8px;margin:0}
#calls div{white-space:pre-wrap;word-break:break-all;border-bottom:1px solid #1a1d21;padding:1px 0}#calls .p{color:#ffb000}#calls .e{color:#ff7b72}
table{width:100%;border-collapse:collapse;font-size:13px}td,th{text-align:left;padding:3px 6px;border-bottom:1px solid #30333a;vertical-align:top}th{color:#8d939c;font-weight:500}
.mono{font-family:ui-monospace,monospace}
</style></head><body>
<header><b>Picoammeter / voltage source</b><span id="where" class="mono"></span><span id="link" class="down">connecting...</span></header>
<main><div>
<div class="instr"><div class="brand"><span>PICOAMMETER / VOLTAGE SOURCE</span><span id="gpib">GPIB</span></div>
<div class="row"><div class="disp">
<div id="digits" class="digits">-------<span class="u" id="unit"></span></div>
<div class="sub"><span id="range">RANGE --</span><span id="fn">AMPS</span><span id="rdg"></span></div>
<div class="ann"><span id="a-remote">REMOTE</span><span id="a-talk">TALK</span><span id="a-listen">LISTEN</span><span id="a-srq">SRQ</span><span id="a-lockout">LLO</span><span id="a-zcheck">ZERO CHECK</span><span id="a-rel">REL</span><span id="a-auto">AUTO</span><span id="a-oflo">OFLO</span><span id="a-ohms">V/I &#8486;</span></div>
</div><div class="src"><div style="font-size:11px;color:#8d939c">V SOURCE</div><div class="v" id="volts">+0.000 V</div><div class="s" id="srcstate">STANDBY</div><div class="s" id="srcrange"></div></div></div>
<div class="keys"><button data-key="zero-check">ZERO CHECK</button><button data-key="rel">REL</button><button data-key="range-down">RANGE &#9660;</button><button data-key="auto-range">AUTO</button><button data-key="range-up">RANGE &#9650;</button><button data-key="operate" class="red">OPERATE</button><button data-key="local" class="blue">LOCAL</button><button data-key="power">POWER</button></div>
<div class="said" id="said"></div>
<div class="stb"><span style="margin-right:6px">STATUS BYTE <b id="stbnum">0</b></span><i>SRCE</i><i>RQS</i><i>ERR</i><i>RDY</i><i>RDG</i><i>HALF</i><i>FULL</i><i>OVR</i></div>
<div class="reply">reply: <span id="reply">-</span></div>
</div>
<div class="box" style="margin-top:14px"><h2>Readings</h2><svg id="chart" viewBox="0 0 800 230" preserveAspectRatio="none"></svg>
<div class="dl"><a href="#" data-file="/readings.csv" data-name="bench-readings.csv">readings (CSV)</a><a href="#" data-file="/transcript.txt" data-name="bench-transcript.txt">transcript (text)</a><span id="count" style="color:#8d939c"></span></div></div>
<div class="box" style="margin-top:14px"><h2>Other devices on the bus</h2><table><thead><tr><th>device</th><th>address</th><th>properties</th><th>last exchange</th></tr></thead><tbody id="devices"><tr><td colspan="4">none</td></tr></tbody></table></div>
</div>
<div class="box"><h2>Bus traffic, newest first</h2><div id="calls"></div></div>
</main>
<script>
"use strict";
const $=id=>document.getElementById(id);
const pts=[];let drawn=false,chartUnit="A";
function unit(u){return u.replace(/^u/,"\u00b5").replace("ohm","\u2126")}
function on(id,v){$(id).classList.toggle("on",!!v)}
function show(d){
 const m=d.meter;
 if(!m){$("digits").firstChild.nodeValue="NO METER";return}
 $("gpib").textContent=m.name+" at GPIB "+m.pad;
 const dg=$("digits");
 dg.className="digits"+(m.display==1?" dim":m.display==2?" off":"");
 if(m.text!==null){dg.firstChild.nodeValue=m.text;$("unit").textContent=""}
 else if(m.digits===null){dg.firstChild.nodeValue="-------";$("unit").textContent=""}
 else{dg.firstChild.nodeValue=m.digits;$("unit").textContent=unit(m.unit)}
 $("range").textContent="RANGE "+(m.range=="auto"?"AUTO"+(m.on?" ("+m.on+")":""):m.range).replace(/u/,"\u00b5");
 $("fn").textContent=m.ohms?"V/I OHMS":"AMPS";chartUnit=m.ohms?"\u2126":"A";
 $("rdg").textContent=m.conversions+" conversions";
 $("reply").textContent=m.reply?JSON.stringify(m.reply).slice(1,-1):"-";
 const v=(m.volts>=0?"+":"")+m.volts.toFixed(m.sourceRange=="500 V"?2:3)+" V";
 $("volts").textContent=v;
 const st=$("srcstate");st.textContent=m.operate?(m.atLimit?"OPERATE - AT LIMIT":"OPERATE"):"STANDBY";st.className="s"+(m.operate?" op":"");
 $("srcrange").textContent=m.sourceRange+" range, limit "+m.limit.replace(/u/,"\u00b5");
 on("a-remote",m.remote);on("a-talk",m.talk);on("a-listen",m.listen);on("a-srq",m.srq);on("a-lockout",m.lockedOut);
 on("a-zcheck",m.zeroCheck);on("a-rel",m.rel);on("a-auto",m.range=="auto");on("a-oflo",m.overflow);on("a-ohms",m.ohms);
 $("stbnum").textContent=m.statusByte;
 const bits=document.querySelectorAll(".stb i");bits.forEach((b,k)=>b.classList.toggle("on",(m.statusByte>>(7-k))&1));
}
function devices(list){
 const t=$("devices");t.textContent="";
 if(!list.length){t.innerHTML="<tr><td colspan=4>none</td></tr>";return}
 for(const d of list){const r=t.insertRow();
  for(const x of [d.name,d.pad+(d.sad?"/"+d.sad:"")+(d.talk?" TALK":"")+(d.listen?" LISTEN":""),d.state||"-",(d.last||"-")+(d.unread?"; unread "+JSON.stringify(d.unread):"")]){const c=r.insertCell();c.textContent=x}}
}
function calls(list){
 const box=$("calls");
 for(const c of list){const e=document.createElement("div");
  const p=document.createElement("span");p.className="p";p.textContent="["+c.pid+"] ";e.appendChild(p);
  e.appendChild(document.createTextNode(c.line));if(/iberr [1-9]|ERR/.test(c.line))e.classList.add("e");
  box.insertBefore(e,box.firstChild)}
 while(box.childNodes.length>400)box.removeChild(box.lastChild);
}
function fmt(v){if(v===0)return"0";const a=Math.abs(v),p=Math.floor(Math.log10(a)/3);const s="afpn\u00b5m kMGT"[Math.max(0,Math.min(10,p+6))].trim();return (v/Math.pow(1000,p)).toPrecision(3)+" "+s}
function chart(now){
 const svg=$("chart"),W=800,H=230,L=70,B=22;
 // The last two minutes, or since the first reading when that is shorter.
 const span=pts.length?Math.min(120,Math.max(10,Math.ceil((now-pts[0].t)/10)*10)):120,t0=now-span;
 const vis=pts.filter(p=>p.t>=t0&&!p.over);
 let lo=Infinity,hi=-Infinity;for(const p of vis){lo=Math.min(lo,p.v);hi=Math.max(hi,p.v)}
 if(!vis.length){lo=0;hi=1}if(hi-lo<Math.abs(hi)*1e-6+1e-18){const m=Math.abs(hi)*0.05||1e-12;lo-=m;hi+=m}
 const pad=(hi-lo)*0.08;lo-=pad;hi+=pad;
 const x=t=>L+(t-t0)/span*(W-L-10),y=v=>H-B-(v-lo)/(hi-lo)*(H-B-10);
 let g="";
 for(let k=0;k<=4;k++){const v=lo+(hi-lo)*k/4,yy=y(v);g+=`<line x1="${L}" x2="${W-10}" y1="${yy}" y2="${yy}" stroke="#23272c"/><text x="${L-6}" y="${yy+4}" fill="#7c838c" font-size="11" text-anchor="end">${fmt(v)}${chartUnit}</text>`}
 for(let s=0,step=span/4;s<=span+1e-9;s+=step){const xx=x(t0+s);g+=`<text x="${xx}" y="${H-6}" fill="#7c838c" font-size="11" text-anchor="middle">${Math.abs(s-span)<1e-9?"now":(t0+s-now).toFixed(0)+" s"}</text>`}
 const path=vis.map((p,k)=>(k?"L":"M")+x(p.t).toFixed(1)+" "+y(p.v).toFixed(1)).join(" ");
 g+=`<path d="${path}" fill="none" stroke="#39ff7a" stroke-width="1.6"/>`;
 if(vis.length){const p=vis[vis.length-1];g+=`<circle cx="${x(p.t)}" cy="${y(p.v)}" r="3" fill="#39ff7a"/>`}
 svg.innerHTML=g;$("count").textContent=pts.length+" readings kept";
}
let lastNow=0;
function redraw(){drawn=false;chart(lastNow)}
// The secret came in the address: kept here alone, sent with each request, and dropped from the
// address bar and the history. Nothing stored in the browser opens the page again.
const key=new URLSearchParams(location.search).get("key")||"";
history.replaceState(null,"","/");
function ask(path,options){const o=options||{};o.headers={"X-Panel-Key":key};o.credentials="omit";o.cache="no-store";return fetch(path,o)}
function link(up,text){$("link").textContent=text;$("link").className=up?"up":"down"}
function event(data){const d=JSON.parse(data);lastNow=d.now;show(d);devices(d.devices);calls(d.calls);
 for(const p of d.readings)pts.push(p);if(pts.length>5000)pts.splice(0,pts.length-5000);
 if(!drawn){drawn=true;requestAnimationFrame(redraw)}}
// The bench's events, read as a stream: EventSource cannot send the secret's header.
async function follow(){
 for(;;){
  try{
   const r=await ask("/events");
   if(!r.ok||!r.body)throw new Error(r.status);
   link(true,"live");
   const reader=r.body.getReader(),text=new TextDecoder();let held="";
   for(;;){const {value,done}=await reader.read();if(done)break;
    held+=text.decode(value,{stream:true});let end;
    while((end=held.indexOf("\n\n"))>=0){const block=held.slice(0,end);held=held.slice(end+2);
     const data=block.split("\n").filter(l=>l.startsWith("data: ")).map(l=>l.slice(6)).join("\n");
     if(data)event(data)}}
  }catch(e){}
  link(false,"bench not answering; retrying");
  await new Promise(r=>setTimeout(r,1000));
 }
}
follow();
for(const b of document.querySelectorAll("button[data-key]"))b.onclick=async()=>{
 try{const r=await ask("/key",{method:"POST",body:b.dataset.key});$("said").textContent=await r.text()}
 catch(e){$("said").textContent="the bench did not answer"}};
for(const a of document.querySelectorAll("a[data-file]"))a.onclick=async ev=>{
 ev.preventDefault();
 try{const r=await ask(a.dataset.file);if(!r.ok)throw new Error(r.status);
  const url=URL.createObjectURL(await r.blob()),save=document.createElement("a");
  save.href=url;save.download=a.dataset.name;document.body.appendChild(save);save.click();save.remove();
  setTimeout(()=>URL.revokeObjectURL(url),10000)}
 catch(e){$("said").textContent="the bench did not answer"}};
$("where").textContent=location.host;
</script></body></html>
)PAGE";

}  // namespace sim::panel
