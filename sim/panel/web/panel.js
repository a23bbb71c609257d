// The front panel page's script: follows the bench's events, draws the display and the chart,
// sends the keys. Every request carries the page's secret in a header; nothing is stored.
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
  const p=document.createElement("span");p.className="p";p.textContent="["+(c.client||c.pid)+"] ";e.appendChild(p);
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
