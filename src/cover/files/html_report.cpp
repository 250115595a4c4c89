#include "cover/files/html_report.h"

#include <algorithm>
#include <cstring>

#include "cover/files/coverage_map.h"
#include "cover/report/message.h"
#include "cover/report/text_summary.h"
#include "cover/text/escape.h"
#include "cover/text/utc_time.h"
#include "entry/entry.h"

namespace imgrebuild::cover {
namespace {

// The page's own style and script; the survey's values come between them.
constexpr const char kStyle[] = R"(<style>
body{font:14px/1.4 system-ui,sans-serif;margin:1em 2em;color:#222;background:#fff;max-width:1400px}
h1{font-size:1.4em;margin:.2em 0}
.state{display:inline-block;padding:.1em .6em;border-radius:.3em;color:#fff;font-weight:bold}
.finished{background:#2e7d32}.unfinished{background:#b71c1c}
.failure{color:#b71c1c;font-weight:bold}
table{border-collapse:collapse;margin:.5em 0}
td,th{padding:.15em .7em;text-align:right;border-bottom:1px solid #ddd}
th{background:#f3f3f3}td.l,th.l{text-align:left}
.cols{display:flex;flex-wrap:wrap;gap:2em;align-items:flex-start}
#legend span.sw{display:inline-block;width:1.6em;height:1.1em;vertical-align:middle;margin-right:.4em;border:1px solid #666}
#legend div{margin:.2em 0}
#mapbox{position:relative;overflow:auto;max-height:75vh;max-width:calc(100vw - 4em);border:1px solid #ccc;display:inline-block}
#zoom{margin:.3em 0}
canvas{display:block;image-rendering:pixelated;cursor:crosshair}
#hover{font-family:monospace;min-height:2.8em;white-space:pre;background:#f7f7f7;padding:.3em .5em;border:1px solid #ddd}
pre{background:#f7f7f7;border:1px solid #ddd;padding:.5em;overflow:auto;max-height:20em}
.bar{display:inline-flex;width:8em;height:.8em;background:#ddd;vertical-align:middle}
.bar i{display:block;height:100%;background:#2ea043}
.bar b{display:block;height:100%;min-width:3px}
button{font:inherit}
</style>
)";

constexpr const char kScript[] = R"(<script>
(function(){
var D=DATA;
// A copy of the page loaded to learn its survey (see below) only says which it is.
if(PROBE){parent.postMessage({imgcover:D.gen},'*');return;}
var cv=document.getElementById('map'),hv=document.getElementById('hover'),box=document.getElementById('mapbox');
var cols=16,total=0,b,k;
for(b=0;b<D.blocks.length;b++)total+=D.blocks[b][7];
while(cols<512&&cols*cols<2*total)cols*=2;
var width=Math.min(1024,Math.max(256,(box.parentNode.clientWidth||1024)-4));
var cell=Math.max(1,Math.min(12,Math.floor(width/cols)));
var band=Math.max(1,Math.floor(cell/4));
// Cells, decoded from runs: a letter (the state) and a count when more than one.
var states=new Uint8Array(total),owner=new Int32Array(total),at=0;
for(b=0;b<D.blocks.length;b++){var s=D.blocks[b][8],i=0;
 while(i<s.length){var st=s.charCodeAt(i)-97,j=i+1,n=0;
  while(j<s.length&&s.charCodeAt(j)<58){n=n*10+s.charCodeAt(j)-48;j++;}
  if(j==i+1)n=1;for(k=0;k<n;k++){states[at]=st;owner[at]=b;at++;}i=j;}}
// Layout: each block begins a row, parted by a band; thousands of blocks follow each other.
var rows=0;for(b=0;b<D.blocks.length;b++)rows+=Math.ceil(D.blocks[b][7]/cols);
var flow=rows*cell+band*D.blocks.length>16384,place=new Int32Array(2*total),y=0,x=0,c=0;
for(b=0;b<D.blocks.length;b++){
 if(b>0){if(flow){x++;if(x==cols){x=0;y+=cell;}}else{if(x>0)y+=cell;x=0;y+=band;}}
 for(k=0;k<D.blocks[b][7];k++,c++){place[2*c]=x*cell;place[2*c+1]=y;x++;if(x==cols){x=0;y+=cell;}}}
var height=(x>0?y+cell:y)||cell;
cv.width=cols*cell;cv.height=height;
var g=cv.getContext('2d'),side=cell>=4?cell-1:cell;
g.fillStyle='#fff';g.fillRect(0,0,cv.width,cv.height);
for(c=0;c<total;c++){g.fillStyle=D.colours[states[c]];g.fillRect(place[2*c],place[2*c+1],side,side);}
// Cells of 1 or 2 pixels: each lacked, conflicting or uncovered one again as a mark of 5 x 5
// over its neighbours, so that one among a hundred thousand shows at x1.
var missing=-1;
for(c=0;c<total;c++)if(states[c]==3||states[c]==4||states[c]==6){if(missing<0)missing=c;
 if(side<3){g.fillStyle=D.colours[states[c]];g.fillRect(Math.max(0,Math.min(cv.width-5,place[2*c]+(side>>1)-2)),
  Math.max(0,Math.min(cv.height-5,place[2*c+1]+(side>>1)-2)),5,5);}}
if(flow)document.getElementById('layout').textContent='One cell a packet, in image order; the stretches follow each other, parted by an empty cell.';
// Zoom: the canvas shown 1 to 32 times its size, its pixels kept square and sharp.
var zooms=[1,2,3,4,6,8,12,16,24,32],zoom=1,key='imgcover:'+location.pathname;
var zl=document.getElementById('zoomed');
function setZoom(z){zoom=Math.max(1,Math.min(32,z));cv.style.width=cv.width*zoom+'px';
 cv.style.height=cv.height*zoom+'px';zl.textContent='\u00d7'+zoom+' ('+cell*zoom+' px a cell)';}
function step(d){var i=zooms.indexOf(zoom);if(i<0)i=0;setZoom(zooms[Math.max(0,Math.min(zooms.length-1,i+d))]);}
document.getElementById('zoomin').onclick=function(){step(1);};
document.getElementById('zoomout').onclick=function(){step(-1);};
document.getElementById('zoomfit').onclick=function(){setZoom(Math.max(1,Math.ceil(8/cell)));};
box.addEventListener('wheel',function(e){if(!e.ctrlKey&&!e.metaKey)return;e.preventDefault();
 var r=cv.getBoundingClientRect(),fx=(e.clientX-r.left)/r.width,fy=(e.clientY-r.top)/r.height,ox=e.clientX-box.getBoundingClientRect().left,oy=e.clientY-box.getBoundingClientRect().top;
 step(e.deltaY<0?1:-1);box.scrollLeft=fx*cv.width*zoom-ox;box.scrollTop=fy*cv.height*zoom-oy;},{passive:false});
// The cell under a point: the rows are searched by their top.
function cellAt(px,py){var lo=0,hi=total-1;if(total==0)return -1;
 while(lo<hi){var mid=(lo+hi+1)>>1;if(place[2*mid+1]<=py)lo=mid;else hi=mid-1;}
 var top=place[2*lo+1];if(py>=top+cell)return -1;
 while(lo>0&&place[2*(lo-1)+1]==top)lo--;
 for(c=lo;c<total&&place[2*c+1]==top;c++)if(px>=place[2*c]&&px<place[2*c]+cell)return c;return -1;}
function pg(abs){return Math.floor(abs/1024)+':'+(abs%1024);}
function hex(n){return '0x'+n.toString(16).toUpperCase();}
function describe(c){var bl=D.blocks[owner[c]],first=0;
 for(var q=c;q>0&&owner[q-1]==owner[c];q--)first++;
 if(!bl[0]){var f=bl[5]+first*163,l=Math.min(f+162,bl[6]-1),q0=D.scs*1024+Math.floor(f/256),q1=D.scs*1024+Math.floor(l/256);
  return 'not covered by any entry\npages '+pg(q0)+(q1!=q0?'-'+pg(q1):'')+', bytes '+f+'-'+l+' ('+hex(f)+'-'+hex(l)+')';}
 var f2=bl[5]+first*163,l2=Math.min(f2+162,bl[6]),lastPage=Math.min(l2,bl[6]-1);
 var start=bl[1]*1024+bl[2],p0=start+Math.floor((f2-bl[5])/256),p1=start+Math.floor((lastPage-bl[5])/256);
 return 'stretch '+bl[1]+':'+bl[2]+'-'+bl[3]+':'+bl[4]+', packet '+first+': '+D.names[states[c]]+
  '\npages '+pg(p0)+(p1!=p0?'-'+pg(p1):'')+', bytes '+f2+'-'+l2+' ('+hex(f2)+'-'+hex(l2)+')';}
function show(e){var r=cv.getBoundingClientRect();
 var c=cellAt(Math.floor((e.clientX-r.left)*cv.width/r.width),Math.floor((e.clientY-r.top)*cv.height/r.height));
 hv.textContent=c<0?'':describe(c);}
cv.addEventListener('mousemove',show);
// The zoom and the map's scrolling as they were before a reload, or "#zoom=Z" in the address.
var kept=null;try{kept=JSON.parse(sessionStorage.getItem(key)||'null');}catch(e){}
var mz=/[#&]zoom=(\d+)/.exec(location.hash);
setZoom(mz?+mz[1]:kept?kept.zoom:1);
if(kept&&!mz){box.scrollLeft=kept.left;box.scrollTop=kept.top;window.scrollTo(kept.x,kept.y);}
function keep(){try{sessionStorage.setItem(key,JSON.stringify({zoom:zoom,left:box.scrollLeft,
 top:box.scrollTop,x:window.scrollX,y:window.scrollY}));}catch(e){}}
window.addEventListener('pagehide',keep);
// "#cell=N": point at cell N as the mouse would, on loading and when the address changes; with
// no cell asked for and no scrolling kept, at the first cell lacked, in conflict or not covered,
// within the map's box (the page itself stays at its top, under the verdict).
function pointAt(first){var m=/[#&]cell=(\d+)/.exec(location.hash);var n=m?+m[1]:first&&!kept?missing:-1;
 if(n<0||n>=total)return;
 box.scrollLeft=place[2*n]*zoom-box.clientWidth/2;box.scrollTop=place[2*n+1]*zoom-box.clientHeight/2;
 if(m)cv.scrollIntoView({block:'nearest'});var r=cv.getBoundingClientRect();
 cv.dispatchEvent(new MouseEvent('mousemove',{clientX:r.left+(place[2*n]+cell/2)*r.width/cv.width,
  clientY:r.top+(place[2*n+1]+cell/2)*r.height/cv.height}));}
pointAt(true);window.addEventListener('hashchange',function(){pointAt(false);});
var cp=document.getElementById('copy');
if(cp)cp.onclick=function(){var t=document.getElementById('requests').textContent;
 if(navigator.clipboard)navigator.clipboard.writeText(t);
 var s=window.getSelection(),rg=document.createRange();rg.selectNodeContents(document.getElementById('requests'));s.removeAllRanges();s.addRange(rg);};
// Under --watch: the page loads itself again, unseen, in a frame every interval; that copy says
// which survey it shows, and when it is another the page reloads, keeping its zoom and scrolling.
// A file:// page may not read a file, not even itself, but a frame may post a message to it. A
// browser that lets no answer come within ten tries gets a plain reload every interval instead.
if(D.watch){var fr=document.createElement('iframe'),tries=0,answered=false,seq=0;
 fr.style.display='none';fr.setAttribute('aria-hidden','true');document.body.appendChild(fr);
 window.addEventListener('message',function(e){if(!e.data||e.data.imgcover===undefined)return;
  answered=true;if(e.data.imgcover!==D.gen){keep();location.reload();}});
 setInterval(function(){if(!answered&&++tries>10){keep();location.reload();return;}
  fr.src=location.href.replace(/[?#].*$/,'')+'?imgcover-probe='+(++seq);},Math.max(250,D.interval));}
})();
</script>
)";

// The states of the map's cells, by ViewCell, in the legend and the text of a cell.
constexpr const char* kCellNames[kViewCellKinds] = {"received from the first pass",
                                                    "received from a later pass",
                                                    "received from an entry of another range",
                                                    "lacked",
                                                    "in conflict",
                                                    "past the image",
                                                    "not covered (163 bytes a cell)"};

void colour_of(int kind, char* out) {
  const Rgb c = kind < kCells ? kCellColours[kind] : kUncoveredColour;
  (void)std::snprintf(out, 8, "#%02x%02x%02x", c.r, c.g, c.b);
}

double share(std::int64_t part, std::int64_t whole) {
  return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// A share bar of `whole`: `received` in green, then each part missing in its map colour, at
// least 3 pixels wide where there is any, so that 0.01 % short never looks full.
void put_bar(TextOut& page, std::int64_t whole, std::int64_t received,
             const std::int64_t (&missing)[3]) {
  static constexpr int kMissingKinds[3] = {static_cast<int>(ViewCell::kLacked),
                                           static_cast<int>(ViewCell::kConflict),
                                           static_cast<int>(ViewCell::kUncovered)};
  page.say("<span class=\"bar\"><i style=\"width:%.2f%%\"></i>", share(received, whole));
  for (int k = 0; k < 3; ++k) {
    if (missing[k] <= 0) continue;
    char colour[8];
    colour_of(kMissingKinds[k], colour);
    page.say("<b style=\"width:%.2f%%;background:%s\"></b>", share(missing[k], whole), colour);
  }
  page.put("</span>");
}

// The byte and packet totals.
void put_totals(TextOut& page, const View& view) {
  const Totals& t = view.totals;
  const std::int64_t image = view.image_bytes();
  page.put(
      "<div class=\"cols\">\n<table id=\"totals\">\n"
      "<tr><th class=\"l\">image</th><th>bytes</th><th>share</th><th>pages</th><th></th>"
      "</tr>\n");
  const ByteCounts& b = t.bytes;
  const std::int64_t pages = pages_for(image);
  const struct {
    const char* name;
    std::int64_t value, pages;
  } bytes[] = {{"image", image, pages},
               {"received", b[ByteState::kReceived], b.page(ByteState::kReceived)},
               {"lacked", b[ByteState::kLacked], b.page(ByteState::kLacked)},
               {"not covered", b[ByteState::kUncovered], b.page(ByteState::kUncovered)},
               {"in conflict", b[ByteState::kConflict], b.page(ByteState::kConflict)},
               {"settled by the copies", b.settled, b.pages_settled}};
  for (const auto& row : bytes) {
    page.say("<tr><td class=\"l\">%s</td><td>%lld</td><td>%.2f %%</td><td>%lld</td><td>", row.name,
             static_cast<long long>(row.value), share(row.value, image),
             static_cast<long long>(row.pages));
    if (&row == bytes) {  // the image's bar: what is received and what is not
      const std::int64_t missing[3] = {b[ByteState::kLacked], b[ByteState::kConflict],
                                       b[ByteState::kUncovered]};
      put_bar(page, image, b[ByteState::kReceived], missing);
    }
    page.put("</td></tr>\n");
  }
  page.put(
      "</table>\n<table id=\"packets\">\n"
      "<tr><th class=\"l\">packets of the stretches</th><th>count</th></tr>\n");
  const struct {
    const char* name;
    std::int64_t value;
  } counts[] = {{"stretches", t.stretches},   {"packets", t.judged},
                {"received", t.received},     {"lacked", t.lacked},
                {"in conflict", t.conflicts}, {"problems", t.problems},
                {"notes", t.notes},           {"request lines", view.requests.lines}};
  for (const auto& row : counts) {
    page.say("<tr><td class=\"l\">%s</td><td>%lld</td></tr>\n", row.name,
             static_cast<long long>(row.value));
  }
  page.put("</table>\n</div>\n");
  if (t.check != CheckResult::kNone) {
    page.say("<p id=\"checksum\">checksum: %s (%lld bytes in conflict settled by it)</p>\n",
             check_result_name(t.check), static_cast<long long>(t.settled_by_checksum));
  }
  if (t.lacked > 0) {
    page.put("<p id=\"forecast\">");
    put_forecast_sentence(page, t);
    page.put("</p>\n");
  }
}

// Every JOBDIR, parted by commas; an empty one as ".".
void put_dirs(TextOut& page, const std::vector<std::string>& dirs) {
  for (std::size_t k = 0; k < dirs.size(); ++k) {
    if (k > 0) page.put(", ");
    put_html(page, dirs[k].empty() ? "." : dirs[k].c_str());
  }
}

// With stations: the vote and the packets it settled, and a row per station, as the text
// summary's table has them.
void put_stations(TextOut& page, const View& view, const std::vector<std::string>& dirs) {
  const Totals& t = view.totals;
  if (t.station_count == 0) return;
  page.say(
      "<h2>Stations</h2>\n<p id=\"vote\">%s; %lld packets settled by a majority of their "
      "copies</p>\n<table id=\"stations\">\n<tr><th>station</th><th>dumps</th><th>copies</th>"
      "<th>received</th><th>only</th><th>disagreeing</th><th class=\"l\">JOBDIR</th></tr>\n",
      t.keep_conflicts ? "vote: none, every disagreement of copies is kept a conflict"
                       : "vote: a byte whose copies disagree takes the value most of them give",
      static_cast<long long>(t.settled));
  for (std::int32_t k = 0; k < t.station_count; ++k) {
    const StationCounts& c = t.stations[k];
    page.say(
        "<tr><td>%d</td><td>%lld</td><td>%lld</td><td>%lld</td><td>%lld</td><td>%lld</td>"
        "<td class=\"l\">",
        k + 1, static_cast<long long>(c.dumps), static_cast<long long>(c.copies),
        static_cast<long long>(c.received), static_cast<long long>(c.only),
        static_cast<long long>(c.disagree));
    const char* const dir = static_cast<std::size_t>(k) < dirs.size() ? dirs[k].c_str() : "";
    put_html(page, *dir != '\0' ? dir : ".");
    page.put("</td></tr>\n");
  }
  page.put("</table>\n");
}

// The map's canvas, the hover line and the legend.
void put_map(TextOut& page, const View& view) {
  std::int64_t kinds[kViewCellKinds] = {};
  for (std::int64_t c = 0; c < view.cell_count; ++c) ++kinds[static_cast<int>(view.cells[c])];
  page.put(
      "<h2>Coverage map</h2>\n<div class=\"cols\">\n<div>\n<div id=\"zoom\">zoom "
      "<button id=\"zoomout\">&minus;</button> <button id=\"zoomin\">+</button> "
      "<button id=\"zoomfit\">cells to point at</button> <span id=\"zoomed\"></span> "
      "(Ctrl and the mouse wheel zoom too)</div>\n<div id=\"mapbox\">"
      "<canvas id=\"map\" width=\"16\" height=\"16\"></canvas></div>\n"
      "<div id=\"hover\"></div>\n</div>\n<div id=\"legend\">\n");
  for (int k = 0; k < kViewCellKinds; ++k) {
    char colour[8];
    colour_of(k, colour);
    page.say("<div><span class=\"sw\" style=\"background:%s\"></span>%s: <b>%lld</b></div>\n",
             colour, kCellNames[k], static_cast<long long>(kinds[k]));
  }
  page.put(
      "<p id=\"layout\">One cell a packet, in image order;<br>each stretch begins a row.</p>\n");
  if (view.blocks_left_out > 0) {
    page.say("<p>%lld stretches left out of the map</p>\n",
             static_cast<long long>(view.blocks_left_out));
  }
  page.put("</div>\n</div>\n");
}

// A row per stretch.
void put_stretches(TextOut& page, const View& view) {
  page.put(
      "<h2>Stretches</h2>\n<table id=\"stretches\">\n<tr><th class=\"l\">range</th>"
      "<th>dumps</th><th>packets</th><th>received</th><th>lacked</th><th>share</th>"
      "<th></th></tr>\n");
  for (std::int32_t b = 0; b < view.block_count; ++b) {
    const ViewBlock& k = view.blocks[b];
    if (!k.stretch) continue;
    page.say(
        "<tr><td class=\"l\">%s</td><td>%d</td><td>%lld</td><td>%lld</td>"
        "<td>%lld</td><td>%.2f %%</td><td>",
        range_text(k.range).c_str(), k.dumps, static_cast<long long>(k.judged),
        static_cast<long long>(k.received), static_cast<long long>(k.lacked),
        share(k.received, k.judged));
    const std::int64_t missing[3] = {k.lacked, k.conflicts, 0};
    put_bar(page, k.judged, k.received, missing);
    page.put("</td></tr>\n");
  }
  page.put("</table>\n");
}

// The request lines and the notes.
void put_texts(TextOut& page, const View& view) {
  page.put("<h2>Request lines <button id=\"copy\">Copy</button></h2>\n<pre id=\"requests\">");
  put_html(page, std::string_view(view.requests.bytes.get(), view.requests.used));
  if (view.requests.cut) page.put("(more lines than the page holds)\n");
  page.put("</pre>\n<h2>Notes and problems</h2>\n<ul id=\"notes\">\n");
  const char* p = view.notes.bytes.get();
  const char* const end = p + view.notes.used;
  while (p < end) {
    const char* lf =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (lf == nullptr) lf = end;
    page.put("<li>");
    put_html(page, std::string_view(p, static_cast<std::size_t>(lf - p)));
    page.put("</li>\n");
    p = lf + 1;
  }
  if (view.notes.used == 0) page.put("<li>none</li>\n");
  page.put("</ul>\n");
}

// The cells for the script.
void put_data(TextOut& page, const View& view, bool watching, std::int64_t interval_ms) {
  // The data the script draws from: blocks as [stretch, SSC, SP, ESC, EP, base, limit, cells,
  // runs], runs as a letter per state ('a' first pass ... 'g' not covered) and a count above 1.
  // `gen` tells this survey from any other, of this watch or of another run.
  page.say("<script>\nvar DATA={gen:'%.3f-%lld',watch:%d,interval:%lld,scs:%lld,names:[", view.time,
           static_cast<long long>(view.number), watching ? 1 : 0,
           static_cast<long long>(interval_ms), static_cast<long long>(view.header.SC_S));
  for (int k = 0; k < kViewCellKinds; ++k) page.say(k == 0 ? "'%s'" : ",'%s'", kCellNames[k]);
  page.put("],colours:[");
  for (int k = 0; k < kViewCellKinds; ++k) {
    char colour[8];
    colour_of(k, colour);
    page.say(k == 0 ? "'%s'" : ",'%s'", colour);
  }
  page.put("],blocks:[\n");
  for (std::int32_t b = 0; b < view.block_count && page.ok(); ++b) {
    const ViewBlock& k = view.blocks[b];
    page.say("[%d,%d,%d,%d,%d,%lld,%lld,%lld,'", k.stretch ? 1 : 0, k.range.SSC, k.range.SP,
             k.range.ESC, k.range.EP, static_cast<long long>(k.base),
             static_cast<long long>(k.limit), static_cast<long long>(k.cells));
    const ViewCell* cells = view.cells.get() + k.first_cell;
    for (std::int64_t c = 0; c < k.cells;) {
      std::int64_t run = 1;
      while (c + run < k.cells && cells[c + run] == cells[c]) ++run;
      const char letter = static_cast<char>('a' + static_cast<int>(cells[c]));
      if (run == 1) {
        page.say("%c", letter);
      } else {
        page.say("%c%lld", letter, static_cast<long long>(run));
      }
      c += run;
    }
    page.put("'],\n");
  }
  page.put("]};\n</script>\n");
}

}  // namespace

bool write_html(std::FILE* file, const View& view, const std::vector<std::string>& job_dirs,
                bool watching, std::int64_t interval_ms) {
  TextOut page(file);
  const bool finished = view.totals.finished();
  char time[32];
  format_utc(view.time, time);

  page.put(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<script>var PROBE=window.parent!==window&&/[?&]imgcover-probe=/.test(location.search);"
      "</script>\n<title>imgcover: ");
  put_dirs(page, job_dirs);
  page.put("</title>\n");
  page.put(kStyle);
  page.put("</head>\n<body>\n<h1>imgcover: ");
  put_dirs(page, job_dirs);
  page.say(" <span id=\"state\" class=\"state %s\">%s</span></h1>\n",
           finished ? "finished" : "unfinished", finished ? "finished" : "not finished");
  page.say(
      "<p id=\"header\">imagesize %d, numfile %d, SC_S %d; surveyed %s%s; exit status %d</p>\n",
      view.header.imagesize, view.header.numfile, view.header.SC_S, time,
      watching ? " (the page reloads itself after each survey)" : "", view.status);
  if (view.totals.pending_lines > 0) {
    page.say(
        "<p id=\"pending\">Pending: %lld last %s without a line feed yet, %lld bytes, not "
        "counted as received until the writer closes the file or it stays unchanged</p>\n",
        static_cast<long long>(view.totals.pending_lines),
        view.totals.pending_lines == 1 ? "line" : "lines",
        static_cast<long long>(view.totals.pending_bytes));
  }
  if (view.failed) {
    // The survey did not read its job whole: what it shows is no verdict.
    page.put("<p id=\"failure\" class=\"failure\">The survey failed: ");
    put_html(page, view.failure.file);
    if (view.failure.line > 0) page.say(": line %lld", static_cast<long long>(view.failure.line));
    page.put(": ");
    put_html(page, Reason(view.failure).text());
    page.put("</p>\n");
  }

  put_totals(page, view);
  put_stations(page, view, job_dirs);
  put_map(page, view);
  put_stretches(page, view);
  put_texts(page, view);
  put_data(page, view, watching, interval_ms);
  page.put(kScript);
  page.put("</body>\n</html>\n");
  return page.flush();
}

}  // namespace imgrebuild::cover
