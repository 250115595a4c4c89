/*
 * Holds the coverage page's fixed style and script, and writes the one part that changes with each
 * survey: a JavaScript object, DATA, with the times, sizes, state names, colours and coded cells.
 * put_page_data() prints it through TextOut, and kPageScript reads it as D, decodes the cells,
 * draws the canvas and answers the mouse. The two sides share no declaration, so a key, an array
 * position or a state's number changed on one side must be changed on the other. The script also
 * reads a global PROBE, which put_page_data() does not define and which the page has to declare
 * before it.
 */
#include "cover/files/html_script.h"

#include "entry/entry.h"

namespace imgrebuild::cover {

// The ids and class names are those the script looks up or toggles. The scrolling of #mapbox is
// what pointAt() and the wheel zoom move, and the pixelated rendering keeps cells square when
// setZoom() enlarges the canvas by its style alone. #stale sets no display, because one would
// override the hidden attribute by which the script conceals it. In this raw string, as in the
// next, a closing parenthesis followed by a double quote ends the text.
const char kPageStyle[] = R"(<style>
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
#stale{background:#fff3cd;border:1px solid #c9a227;padding:.3em .6em;font-weight:bold}
body.stale #mapbox,body.stale table,body.stale .state{filter:grayscale(1);opacity:.6}
</style>
)";

// The probe copy returns before it touches the document, so it neither draws nor starts timers.
// States are numbers here: 3, 4 and 6 are the lacked, conflicting and uncovered cells that get
// marks and the first pointing. A run string 'a3c' decodes to 0,0,0,2. With 64 columns and a width
// of 1024, a cell would be 16 pixels and is held to 12. cellAt() bisects on the cells' tops, so
// blocks must arrive with rows and slots that never decrease. Mouse positions are scaled by
// cv.width/r.width, since zooming changes only the displayed size.
const char kPageScript[] = R"(<script>
(function(){
var D=DATA;
// A copy of the page loaded to learn its survey (see below) only says which it is.
if(PROBE){parent.postMessage({imgcover:D.gen},'*');return;}
var cv=document.getElementById('map'),hv=document.getElementById('hover'),box=document.getElementById('mapbox');
// The layout is the map's: its columns, and each block's place in both arrangements, as
// [stretch, SSC, SP, ESC, EP, base, limit, row, slot, cells, runs]. The page picks the cell's
// size for its width, and each block beginning a row unless that is taller than 16384 pixels.
var cols=D.columns,nb=D.blocks.length,total=0,b,k,c;
for(b=0;b<nb;b++)total+=D.blocks[b][9];
var width=Math.min(1024,Math.max(256,(box.parentNode.clientWidth||1024)-4));
var cell=Math.max(1,Math.min(12,Math.floor(width/cols)));
var band=Math.max(1,Math.floor(cell/4));
// Cells, decoded from runs: a letter (the state) and a count when more than one.
var states=new Uint8Array(total),owner=new Int32Array(total),first=new Int32Array(nb+1),at=0;
for(b=0;b<nb;b++){var s=D.blocks[b][10],i=0;first[b]=at;
 while(i<s.length){var st=s.charCodeAt(i)-97,j=i+1,n=0;
  while(j<s.length&&s.charCodeAt(j)<58){n=n*10+s.charCodeAt(j)-48;j++;}
  if(j==i+1)n=1;for(k=0;k<n;k++){states[at]=st;owner[at]=b;at++;}i=j;}}
first[nb]=at;
var flow=D.rows*cell+band*nb>16384,place=new Int32Array(2*total);
for(b=0,c=0;b<nb;b++){var bl=D.blocks[b];
 for(k=0;k<bl[9];k++,c++){var slot=flow?bl[8]+k:k;place[2*c]=slot%cols*cell;
  place[2*c+1]=flow?Math.floor(slot/cols)*cell:(bl[7]+Math.floor(k/cols))*cell+b*band;}}
var height=total>0?place[2*total-1]+cell:cell;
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
// A page as sector:page, and the page of an image position.
function pg(abs){return Math.floor(abs/D.sectorPages)+':'+(abs%D.sectorPages);}
function pageOf(at){return D.firstPage+Math.floor(at/D.pageBytes);}
function hex(n){return '0x'+n.toString(16).toUpperCase();}
function span(p0,p1,f,l){return '\npages '+pg(p0)+(p1!=p0?'-'+pg(p1):'')+', bytes '+f+'-'+l+' ('+hex(f)+'-'+hex(l)+')';}
function describe(c){var bl=D.blocks[owner[c]],n=c-first[owner[c]],f=bl[5]+n*D.payload;
 if(!bl[0]){var l=Math.min(f+D.payload-1,bl[6]-1);return 'not covered by any entry'+span(pageOf(f),pageOf(l),f,l);}
 var l2=Math.min(f+D.payload-1,bl[6]);
 return 'stretch '+bl[1]+':'+bl[2]+'-'+bl[3]+':'+bl[4]+', packet '+n+': '+D.names[states[c]]+
  span(pageOf(f),pageOf(Math.min(l2,bl[6]-1)),f,l2);}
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
// Under --watch: stale, by this browser's clock, when no survey has come for D.stale ms (the
// watch has ended, or no file it reads has changed since).
if(D.watch){var sl=document.getElementById('stale');
 var fresh=function(){var age=Date.now()-D.surveyed,old=age>D.stale;document.body.classList.toggle('stale',old);
  sl.hidden=!old;if(old)document.getElementById('age').textContent=Math.floor(age/1000);};
 fresh();setInterval(fresh,1000);}
if(D.watch){var fr=document.createElement('iframe'),tries=0,answered=false,seq=0;
 fr.style.display='none';fr.setAttribute('aria-hidden','true');document.body.appendChild(fr);
 window.addEventListener('message',function(e){if(!e.data||e.data.imgcover===undefined)return;
  answered=true;if(e.data.imgcover!==D.gen){keep();location.reload();}});
 setInterval(function(){if(!answered&&++tries>10){keep();location.reload();return;}
  fr.src=location.href.replace(/[?#].*$/,'')+'?imgcover-probe='+(++seq);},Math.max(250,D.interval));}
})();
</script>
)";

namespace {

// The names and colours of the cells' states, for the script.
void put_kinds(TextOut& page) {
  // Both arrays are indexed by the number the script gets from a run's letter, 'a' being 0, so
  // they must follow the order of MapCell. Nothing here escapes a name, so none may contain a
  // single quote or a backslash.
  page.put("names:[");
  for (int k = 0; k < kMapCellKinds; ++k) page.say(k == 0 ? "'%s'" : ",'%s'", kMapCellNames[k]);
  page.put("],colours:[");
  for (int k = 0; k < kMapCellKinds; ++k) {
    // Eight bytes hold seven characters and the terminating zero, which is what a colour written
    // as #rrggbb takes.
    char colour[8];
    html_colour(k, colour);
    page.say(k == 0 ? "'%s'" : ",'%s'", colour);
  }
  page.put("]");
}

}  // namespace

// The map must have been through finished() first, since the columns, the rows and each block's
// place are settled there. The survey's time is in seconds and goes out twice: 1000.5 with history
// number 7 gives gen '1000.500-7', a string compared only for equality, and surveyed 1000500, in
// milliseconds to match Date.now().
void put_page_data(TextOut& page, const View& view, const MapModel& map, bool watching,
                   std::int64_t interval_ms, std::int64_t stale_ms) {
  // `gen` tells this survey from any other, of this watch or of another run; `surveyed` is its
  // time and `stale` how long after it the page shows itself stale (ms). The blocks as
  // [stretch, SSC, SP, ESC, EP, base, limit, row, slot, cells, runs], runs as a letter per state
  // ('a' first pass ... 'g' not covered) and a count above 1.
  page.say("<script>\nvar DATA={gen:'%.3f-%lld',watch:%d,interval:%lld,surveyed:%.0f,stale:%lld,",
           view.times.surveyed, static_cast<long long>(view.history.number), watching ? 1 : 0,
           static_cast<long long>(interval_ms), view.times.surveyed * 1000.0,
           static_cast<long long>(stale_ms));
  // firstPage is the absolute page of image position 0, counted from sector 0. The script adds an
  // offset's pages to it and splits the sum by sectorPages, so with SC_S 5 the first byte shows as
  // page 5:0. The cast comes before the multiplication to keep the product in 64 bits.
  page.say("payload:%lld,pageBytes:%lld,sectorPages:%lld,firstPage:%lld,columns:%d,rows:%lld,",
           static_cast<long long>(kPayloadBytes), static_cast<long long>(kPageBytes),
           static_cast<long long>(kSectorPages),
           static_cast<long long>(view.header.SC_S) * kSectorPages, map.columns(),
           static_cast<long long>(map.rows()));
  put_kinds(page);
  page.put(",blocks:[\n");
  // Asking page.ok() before each block ends the loop early once output has failed, instead of
  // coding the remaining cells for nothing.
  for (std::int32_t b = 0; b < map.block_count() && page.ok(); ++b) {
    const MapBlock& k = map.blocks()[b];
    // The script reads these by position, bl[0] to bl[9], with the run string as bl[10], so a
    // value inserted in the middle shifts the rest. An uncovered run has four zeros for its range,
    // and its limit is one past its last byte.
    page.say("[%d,%d,%d,%d,%d,%lld,%lld,%lld,%lld,%lld,'", k.stretch ? 1 : 0, k.range.SSC,
             k.range.SP, k.range.ESC, k.range.EP, static_cast<long long>(k.base),
             static_cast<long long>(k.limit), static_cast<long long>(k.place.row),
             static_cast<long long>(k.place.slot), static_cast<long long>(k.cells));
    // Sorting the blocks leaves the cells where they were added, so a block's cells are found by
    // first_cell and not by counting on from the block before.
    const MapCell* cells = map.cells() + k.first_cell;
    for (std::int64_t c = 0; c < k.cells;) {
      // A run is at least one cell long, so the loop always advances, and it stops at the block's
      // end even if the next cells in the array have the same state. States 0,0,0,2,6,6 come out
      // as a3cg2.
      std::int64_t run = 1;
      while (c + run < k.cells && cells[c + run] == cells[c]) ++run;
      // Letters start at code 97 and digits end at 57, which lets the script tell where a count
      // stops without a separator.
      const char letter = static_cast<char>('a' + static_cast<int>(cells[c]));
      if (run == 1) {
        page.say("%c", letter);
      } else {
        page.say("%c%lld", letter, static_cast<long long>(run));
      }
      c += run;
    }
    // JavaScript allows a comma after the last element and adds no element for it, so the last
    // block needs no special case.
    page.put("'],\n");
  }
  // This closes the block list, the object and its own script element. kPageScript has to come
  // later in the page, as it reads DATA as soon as it runs.
  page.put("]};\n</script>\n");
}

}  // namespace imgrebuild::cover
