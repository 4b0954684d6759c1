-- Pause, pushed over play: the game stays on screen under a dark veil.
local pause = {}

local pos_resume = vec2(336, 280)
local pos_quit = vec2(336, 320)

-- The game clock stops while paused: the hero's animation, the blinking,
-- the water and the particles under the veil hold still.
function pause.enter()
	time.set_scale(0)
	-- The menu answers the keyboard and pads from the start.
	gui.set_focus(1)
end

function pause.leave()
	time.set_scale(1)
end

local function resume()
	if states.top() == 'pause' then states.pop() end
end

function pause.keypressed(code, name, is_repeat)
	if name == 'p' or name == 'escape' then resume() end
end

function pause.padpressed(i, button)
	if button == 'start' or button == 'b' then resume() end
end

function pause.update()
	return true
end

function pause.render(t)
	-- The play state below is not rendered by the stack: draw it here.
	states.storage.play.render(0)
	local alpha = 0.6 * (1 - math.abs(t))
	video.fill_rect(LAYER_HUD, rect(0, 0, WIDTH, HEIGHT), rgba(0, 0, 0, alpha))
	video.draw_text_centered(assets.hud, 9, T('Paused'), vec2(WIDTH / 2, 230), 2, rgba(1, 1, 1, 1))
	-- The keys, wrapped in a panel sized to the text (the panel on the veil's
	-- layer, under the text's).
	local help = T('Arrows move, Z zaps, P pauses')
	local _, h = font.wrap(assets.hud, help, 240)
	video.fill_rect(LAYER_HUD, rect(272, 372, 528, 388 + h), rgba(0.1, 0.1, 0.2, alpha))
	video.stroke_rect(LAYER_HUD, rect(272, 372, 528, 388 + h), 2, rgba(1, 1, 1, alpha))
	video.draw_text_box(assets.hud, 9, help, rect(280, 380, 520, 380 + h), 'center', 1, rgba(1, 1, 1, 1))
	if t ~= 0 then return true end
	if gui.button(pos_resume, T('Resume')) then resume() end
	if gui.button(pos_quit, T('Quit')) then
		states.storage.play.close()
		states.pop()
		states.replace('title')
	end
	return true
end

return pause
